#include "core/cloud/CloudPageText.h"

#include "core/common/ReferenceDate.h"
#include "core/common/UuidText.h"

#include <unicode/udat.h>
#include <unicode/udatpg.h>

#include <array>
#include <memory>
#include <string>

namespace kestrelink::CloudPageText {

QString savedOnline(qsizetype count)
{
    return QString::number(count) + QStringLiteral(" items saved online");
}

QString needAttention(qsizetype count)
{
    if (count == 1)
        return QStringLiteral("1 item needs attention");
    return QString::number(count) + QStringLiteral(" items need attention");
}

QString showAll(qsizetype count)
{
    return QStringLiteral("Show all ") + QString::number(count) + QStringLiteral(" items");
}

QString itemTitle(const CloudLibraryItem& item)
{
    return item.title.isEmpty() ? QStringLiteral("Untitled recording") : titleLine(item.title);
}

QString titleLine(const QString& title)
{
    return shortenedText(title, 300);
}

QString kindLabel(CloudBackupIssue::Kind kind)
{
    switch (kind) {
    case CloudBackupIssue::Kind::missingFile: return QStringLiteral("Local audio missing");
    case CloudBackupIssue::Kind::storageFull: return QStringLiteral("Cloud storage full");
    case CloudBackupIssue::Kind::signIn: return QStringLiteral("Sign-in needed");
    case CloudBackupIssue::Kind::retry: return QStringLiteral("Backup interrupted");
    case CloudBackupIssue::Kind::conflict: return QStringLiteral("Changed on another computer");
    }
    return {};
}

QString dateText(const QDateTime& date, const QLocale& locale, const QTimeZone& zone)
{
    const QDateTime local = date.toTimeZone(zone);
    // Qt has no abbreviated date style: the locale's own pattern comes from its CLDR data,
    // which ICU holds. The wall-clock time is formatted as if it were UTC, so the pattern
    // needs no zone of its own.
    const QByteArray id = locale.language() == QLocale::C ? QByteArrayLiteral("en_US_POSIX") : locale.name().toLatin1();
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UDateTimePatternGenerator, decltype(&udatpg_close)> generator(
        udatpg_open(id.constData(), &status), udatpg_close);
    std::array<UChar, 128> pattern{};
    // Abbreviated month, day, year, and the locale's hour cycle to the minute.
    static const std::u16string skeleton = u"yMMMdjmm";
    const int32_t patternLength =
        U_SUCCESS(status) ? udatpg_getBestPattern(generator.get(), skeleton.data(), int32_t(skeleton.size()),
                                                  pattern.data(), int32_t(pattern.size()), &status)
                          : 0;
    static const std::u16string utc = u"UTC";
    const std::unique_ptr<UDateFormat, decltype(&udat_close)> format(
        U_SUCCESS(status) ? udat_open(UDAT_PATTERN, UDAT_PATTERN, id.constData(), utc.data(), int32_t(utc.size()),
                                      pattern.data(), patternLength, &status)
                          : nullptr,
        udat_close);
    if (U_FAILURE(status) || !format)
        return locale.toString(local, QLocale::ShortFormat);
    const QDateTime wallClock(local.date(), QTime(local.time().hour(), local.time().minute()), QTimeZone::utc());
    std::array<UChar, 128> text{};
    const int32_t length =
        udat_format(format.get(), UDate(wallClock.toMSecsSinceEpoch()), text.data(), int32_t(text.size()), nullptr, &status);
    if (U_FAILURE(status))
        return locale.toString(local, QLocale::ShortFormat);
    return QString(reinterpret_cast<const QChar*>(text.data()), length);
}

QString dateText(double secondsSinceReferenceDate, const QLocale& locale, const QTimeZone& zone)
{
    const auto date = ReferenceDate::toDateTime(secondsSinceReferenceDate);
    return date ? dateText(*date, locale, zone) : QString();
}

std::optional<CloudLibraryItem> cloudCopy(const CloudBackupIssue& issue, const QList<CloudLibraryItem>& items)
{
    const QString wanted = uuidText(issue.id).toLower();
    for (const CloudLibraryItem& item : items) {
        if (item.id.toLower() == wanted)
            return item;
    }
    return std::nullopt;
}

} // namespace kestrelink::CloudPageText
