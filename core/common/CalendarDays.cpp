/*
 * Turns stored seconds into a calendar day by adding the zone's offset to the UTC instant and
 * counting whole days from the Unix epoch. The offsets come from a sorted table that dayOf extends
 * through cover whenever an instant falls outside the range held so far. Since a lookup may
 * rebuild that table, threads must not share one object without a lock.
 */
#include "core/common/CalendarDays.h"

#include "core/common/ReferenceDate.h"

#include <algorithm>
#include <cmath>

namespace kestrelink {

namespace {

constexpr qint64 kDayMSecs = 86400000;
constexpr qint64 kYearMSecs = 366 * kDayMSecs;
constexpr qint64 kUnixEpochJulianDay = 2440588;

} // namespace

CalendarDays::CalendarDays(QTimeZone zone) : m_zone(std::move(zone))
{
    if (!m_zone.isValid())
        m_zone = QTimeZone::utc();
}

QDate CalendarDays::dayOf(double referenceSeconds)
{
    // The same range as every other reader of stored dates, without making a date-time.
    if (!std::isfinite(referenceSeconds) || std::fabs(referenceSeconds) > ReferenceDate::limitSeconds)
        return {};
    const auto msecs = static_cast<qint64>(std::llround((referenceSeconds + ReferenceDate::unixOffset) * 1000.0));
    if (msecs < m_from || msecs > m_to)
        cover(msecs);
    const qint64 local = msecs + qint64(offsetAt(msecs)) * 1000;
    // Rounds down, as plain division would round towards zero: local -1 gives day -1 (1969-12-31),
    // not day 0.
    const qint64 days = local >= 0 ? local / kDayMSecs : -((-local + kDayMSecs - 1) / kDayMSecs);
    return QDate::fromJulianDay(kUnixEpochJulianDay + days);
}

void CalendarDays::cover(qint64 msecs)
{
    // Whole years around what is asked for, so that a library's dates need few lookups.
    const qint64 from = m_to < m_from ? msecs - kYearMSecs : std::min(m_from, msecs - kYearMSecs);
    const qint64 to = m_to < m_from ? msecs + kYearMSecs : std::max(m_to, msecs + kYearMSecs);
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(from, QTimeZone::utc());
    const QDateTime end = QDateTime::fromMSecsSinceEpoch(to, QTimeZone::utc());
    m_offsets.clear();
    m_offsets.emplace_back(from, m_zone.offsetFromUtc(start));
    if (m_zone.hasTransitions()) {
        for (const QTimeZone::OffsetData& transition : m_zone.transitions(start, end)) {
            const qint64 at = transition.atUtc.toMSecsSinceEpoch();
            // The first entry already gives the offset in force at the start.
            if (at > from)
                m_offsets.emplace_back(at, transition.offsetFromUtc);
        }
    }
    m_from = from;
    m_to = to;
}

int CalendarDays::offsetAt(qint64 msecs) const
{
    // An instant exactly at a transition already gets the new offset.
    const auto after = std::upper_bound(m_offsets.begin(), m_offsets.end(), msecs,
                                        [](qint64 value, const std::pair<qint64, int>& entry) { return value < entry.first; });
    return after == m_offsets.begin() ? m_offsets.front().second : std::prev(after)->second;
}

} // namespace kestrelink
