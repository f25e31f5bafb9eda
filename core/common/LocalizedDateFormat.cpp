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

struct LocalizedDateFormat::Formatter {
    std::unique_ptr<icu::SimpleDateFormat> icu;
    // Used where the locale data could not be loaded.
    QLocale locale;
};

LocalizedDateFormat::LocalizedDateFormat(const QLocale& locale, const QString& skeleton)
    : m_formatter(std::make_unique<Formatter>())
{
    m_formatter->locale = locale;
    const icu::Locale target = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(target, status));
    if (U_FAILURE(status))
        return;
    const icu::UnicodeString pattern = generator->getBestPattern(toUnicode(skeleton), status);
    if (U_FAILURE(status))
        return;
    auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, target, status);
    if (U_FAILURE(status))
        return;
    // A date is a calendar day: formatted at its noon in UTC, no zone can move it.
    formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"Etc/UTC")));
    m_formatter->icu = std::move(formatter);
}

LocalizedDateFormat::~LocalizedDateFormat() = default;
LocalizedDateFormat::LocalizedDateFormat(LocalizedDateFormat&&) noexcept = default;
LocalizedDateFormat& LocalizedDateFormat::operator=(LocalizedDateFormat&&) noexcept = default;

QString LocalizedDateFormat::format(const QDate& date) const
{
    if (!date.isValid())
        return {};
    if (!m_formatter->icu)
        return m_formatter->locale.toString(date, QLocale::LongFormat);
    return format(date, QTime(12, 0));
}

QString LocalizedDateFormat::format(const QDate& date, const QTime& time) const
{
    if (!date.isValid() || !time.isValid())
        return {};
    // Formatted as if in UTC, the formatter's own zone: the fields come out as given.
    const QDateTime wallClock(date, time, QTimeZone::utc());
    if (!m_formatter->icu)
        return m_formatter->locale.toString(QDateTime(date, time), QLocale::ShortFormat);
    icu::UnicodeString text;
    m_formatter->icu->format(UDate(wallClock.toMSecsSinceEpoch()), text);
    return fromUnicode(text);
}

} // namespace kestrelink
