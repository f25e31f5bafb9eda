#include "core/common/LocalizedDateFormat.h"

#include <QDateTime>
#include <QTimeZone>

#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

namespace kestrelink {

namespace {

icu::UnicodeString toUnicode(const QString& text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
}

QString fromUnicode(const icu::UnicodeString& text)
{
    return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

icu::Locale icuLocale(const QLocale& locale)
{
    // The "C" locale of a bare environment reads as American English.
    if (locale.language() == QLocale::C)
        return icu::Locale("en_US_POSIX");
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale converted = icu::Locale::forLanguageTag(locale.bcp47Name().toStdString(), status);
    return U_SUCCESS(status) ? converted : icu::Locale("en_US_POSIX");
}

// The same pattern in QLocale's format, for a pattern of weekday names, month numbers and names
// and day numbers, whose forms Qt's locale data holds as the locale's calendar data does; none
// for any other field. Text between fields is kept as it is, quoted.
std::optional<QString> qtDateFormat(const QString& pattern)
{
    QString format;
    QString literal;
    const auto flushLiteral = [&] {
        if (literal.isEmpty())
            return;
        format += QLatin1Char('\'') + QString(literal).replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
        literal.clear();
    };
    for (qsizetype i = 0; i < pattern.size();) {
        const QChar c = pattern[i];
        if (c == QLatin1Char('\'')) {
            // '' is a quote; otherwise text up to the next lone quote is literal.
            if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('\'')) {
                literal += c;
                i += 2;
                continue;
            }
            ++i;
            while (i < pattern.size()) {
                if (pattern[i] == QLatin1Char('\'')) {
                    if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('\'')) {
                        literal += QLatin1Char('\'');
                        i += 2;
                        continue;
                    }
                    break;
                }
                literal += pattern[i++];
            }
            ++i;
            continue;
        }
        const bool field = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        if (!field) {
            literal += c;
            ++i;
            continue;
        }
        qsizetype count = 1;
        while (i + count < pattern.size() && pattern[i + count] == c)
            ++count;
        i += count;
        QString qt;
        if (c == QLatin1Char('E') && count <= 3)
            qt = QStringLiteral("ddd");
        else if (c == QLatin1Char('E') && count == 4)
            qt = QStringLiteral("dddd");
        else if (c == QLatin1Char('M') && count <= 4)
            qt = QString(count, QLatin1Char('M'));
        else if (c == QLatin1Char('d') && count <= 2)
            qt = QString(count, QLatin1Char('d'));
        else
            return std::nullopt;
        flushLiteral();
        format += qt;
    }
    flushLiteral();
    return format;
}

} // namespace

// Without either (the locale data could not be loaded) Qt's own long and short formats are used.
struct LocalizedDateFormat::Formatter {
    std::unique_ptr<icu::SimpleDateFormat> icu;
    // The pattern in QLocale's format, where the one remembered needs no more.
    std::optional<QString> qt;
};

LocalizedDateFormat::LocalizedDateFormat(const QLocale& locale, const QString& skeleton, DatePatternMemory* memory)
    : m_locale(locale), m_skeleton(skeleton), m_memory(memory)
{
}

const LocalizedDateFormat::Formatter& LocalizedDateFormat::formatter() const
{
    if (m_formatter)
        return *m_formatter;
    m_formatter = std::make_unique<Formatter>();
    const QString key = m_locale.bcp47Name() + QLatin1Char(' ') + m_skeleton;
    const std::optional<QString> remembered = m_memory ? m_memory->pattern(key) : std::nullopt;
    if (remembered) {
        m_formatter->qt = qtDateFormat(*remembered);
        if (m_formatter->qt)
            return *m_formatter;
    }
    const icu::Locale target = icuLocale(m_locale);
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString pattern;
    if (remembered) {
        pattern = toUnicode(*remembered);
    } else {
        std::unique_ptr<icu::DateTimePatternGenerator> generator(
            icu::DateTimePatternGenerator::createInstance(target, status));
        if (U_FAILURE(status))
            return *m_formatter;
        pattern = generator->getBestPattern(toUnicode(m_skeleton), status);
        if (U_FAILURE(status))
            return *m_formatter;
        if (m_memory)
            m_memory->remember(key, fromUnicode(pattern));
    }
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, target, status);
    if (U_FAILURE(status))
        return *m_formatter;
    // A date is a calendar day: formatted at its noon in UTC, no zone can move it.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"Etc/UTC")));
    m_formatter->icu = std::move(formatter);
    return *m_formatter;
}

LocalizedDateFormat::~LocalizedDateFormat() = default;
LocalizedDateFormat::LocalizedDateFormat(LocalizedDateFormat&&) noexcept = default;
LocalizedDateFormat& LocalizedDateFormat::operator=(LocalizedDateFormat&&) noexcept = default;

QString LocalizedDateFormat::format(const QDate& date) const
{
    if (!date.isValid())
        return {};
    const Formatter& ready = formatter();
    if (ready.qt)
        return m_locale.toString(date, *ready.qt);
    if (!ready.icu)
        return m_locale.toString(date, QLocale::LongFormat);
    return format(date, QTime(12, 0));
}

QString LocalizedDateFormat::format(const QDate& date, const QTime& time) const
{
    if (!date.isValid() || !time.isValid())
        return {};
    // Formatted as if in UTC, the formatter's own zone: the fields come out as given.
    const QDateTime wallClock(date, time, QTimeZone::utc());
    const Formatter& ready = formatter();
    if (ready.qt)
        return m_locale.toString(date, *ready.qt);
    if (!ready.icu)
        return m_locale.toString(QDateTime(date, time), QLocale::ShortFormat);
    icu::UnicodeString text;
    ready.icu->format(UDate(wallClock.toMSecsSinceEpoch()), text);
    return fromUnicode(text);
}

} // namespace kestrelink
