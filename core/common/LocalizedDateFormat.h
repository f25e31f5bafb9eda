#pragma once

#include <QDate>
#include <QLocale>
#include <QTime>
#include <QString>

#include <memory>
#include <optional>

namespace kestrelink {

// Remembers the pattern a locale's data gave for a skeleton, from one run to the next: a later
// run that finds it formats the dates of that pattern without loading the locale's calendar
// data at all.
class DatePatternMemory {
public:
    virtual ~DatePatternMemory() = default;
    virtual std::optional<QString> pattern(const QString& key) const = 0;
    virtual void remember(const QString& key, const QString& pattern) = 0;
};

// Dates written as a locale writes them from a set of fields (a skeleton such as "EEEEMMMd":
// wide weekday, abbreviated month, day number): the locale decides their order, separators
// and grammatical forms ("Tuesday, Mar 3", "Dienstag, 3. März"). The pattern is worked out
// at the first date formatted, since the locale's calendar data it loads is megabytes that a
// list with nothing to head never needs; formatting a date then costs little. With a
// `DatePatternMemory`, the pattern found once is kept, and a pattern made only of weekdays,
// months and day numbers is then written with the locale's own names instead, which need none
// of that data. One thread at a time.
class LocalizedDateFormat {
public:
    LocalizedDateFormat(const QLocale& locale, const QString& skeleton, DatePatternMemory* memory = nullptr);
    ~LocalizedDateFormat();
    LocalizedDateFormat(LocalizedDateFormat&&) noexcept;
    LocalizedDateFormat& operator=(LocalizedDateFormat&&) noexcept;

    QString format(const QDate& date) const;
    // A calendar day and a time on its wall clock, for a skeleton with time fields
    // ("yMMMdjmm"); no zone can move either.
    QString format(const QDate& date, const QTime& time) const;

private:
    struct Formatter;
    const Formatter& formatter() const;

    QLocale m_locale;
    QString m_skeleton;
    DatePatternMemory* m_memory = nullptr;
    mutable std::unique_ptr<Formatter> m_formatter;
};

} // namespace kestrelink
