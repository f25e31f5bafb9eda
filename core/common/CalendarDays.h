#pragma once

#include <QDate>
#include <QTimeZone>

#include <utility>
#include <vector>

namespace kestrelink {

// The calendar day of stored instants (seconds since 2001-01-01 UTC) in one time zone, for
// many instants at a time. The zone's offsets are looked up once per stretch of years and
// kept, so a day costs a binary search instead of a zone conversion each.
class CalendarDays {
public:
    explicit CalendarDays(QTimeZone zone = QTimeZone::systemTimeZone());

    // A null date for an instant that is not finite or lies outside any usable calendar.
    QDate dayOf(double referenceSeconds);

private:
    void cover(qint64 msecs);
    int offsetAt(qint64 msecs) const;

    QTimeZone m_zone;
    qint64 m_from = 0;
    qint64 m_to = -1;
    // From each instant (ms since the Unix epoch) on, the zone's offset from UTC in seconds.
    std::vector<std::pair<qint64, int>> m_offsets;
};

} // namespace kestrelink
