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

} // namespace

// Without it (the locale data could not be loaded) Qt's own long and short formats are used.
struct LocalizedDateFormat::Formatter {
    std::unique_ptr<icu::SimpleDateFormat> icu;
};

LocalizedDateFormat::LocalizedDateFormat(const QLocale& locale, const QString& skeleton)
    : m_locale(locale), m_skeleton(skeleton)
{
}

const LocalizedDateFormat::Formatter& LocalizedDateFormat::formatter() const
{
    if (m_formatter)
        return *m_formatter;
    m_formatter = std::make_unique<Formatter>();
    const icu::Locale target = icuLocale(m_locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(target, status));
    if (U_FAILURE(status))
        return *m_formatter;
    const icu::UnicodeString pattern = generator->getBestPattern(toUnicode(m_skeleton), status);
    if (U_FAILURE(status))
        return *m_formatter;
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
    if (!formatter().icu)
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
    if (!ready.icu)
        return m_locale.toString(QDateTime(date, time), QLocale::ShortFormat);
    icu::UnicodeString text;
    ready.icu->format(UDate(wallClock.toMSecsSinceEpoch()), text);
    return fromUnicode(text);
}

} // namespace kestrelink
