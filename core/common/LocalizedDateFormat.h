#pragma once

#include <QDate>
#include <QLocale>
#include <QTime>
#include <QString>

#include <memory>

namespace kestrelink {

// Dates written as a locale writes them from a set of fields (a skeleton such as "EEEEMMMd":
// wide weekday, abbreviated month, day number): the locale decides their order, separators
// and grammatical forms ("Tuesday, Mar 3", "Dienstag, 3. März"). The pattern is worked out
// at the first date formatted, since the locale's calendar data it loads is megabytes that a
// list with nothing to head never needs; formatting a date then costs little. One thread at a
// time.
class LocalizedDateFormat {
public:
    LocalizedDateFormat(const QLocale& locale, const QString& skeleton);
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
    mutable std::unique_ptr<Formatter> m_formatter;
};

} // namespace kestrelink
