/*
 * Builds the count lines, titles, labels and dates shown for the cloud library, as functions that
 * hold no state. A title goes through itemTitle, which replaces an empty one, and then titleLine,
 * which limits its length. The dateText overload for seconds converts its value and hands over to
 * the other overload, so both give the same format. cloudCopy ties a backup issue to a listed item
 * by comparing id texts.
 */
#include "core/cloud/CloudPageText.h"

#include "core/common/LocalizedDateFormat.h"
#include "core/common/ReferenceDate.h"
#include "core/common/UuidText.h"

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
    // The limit counts UTF-16 units, not visible characters: a title of 300 units passes
    // unchanged, one of 301 is cut.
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
    // Qt has no abbreviated date style: the locale's own pattern comes from its CLDR data.
    // Abbreviated month, day, year, and the locale's hour cycle to the minute.
    const LocalizedDateFormat format(locale, QStringLiteral("yMMMdjmm"));
    // The time is rebuilt from hour and minute alone, so 15:04:59 is handed over as 15:04:00.
    return format.format(local.date(), QTime(local.time().hour(), local.time().minute()));
}

QString dateText(double secondsSinceReferenceDate, const QLocale& locale, const QTimeZone& zone)
{
    const auto date = ReferenceDate::toDateTime(secondsSinceReferenceDate);
    return date ? dateText(*date, locale, zone) : QString();
}

std::optional<CloudLibraryItem> cloudCopy(const CloudBackupIssue& issue, const QList<CloudLibraryItem>& items)
{
    const QString wanted = uuidText(issue.id).toLower();
    // Scans in listing order and returns a copy, so the result stays valid after `items` is gone.
    for (const CloudLibraryItem& item : items) {
        if (item.id.toLower() == wanted)
            return item;
    }
    return std::nullopt;
}

} // namespace kestrelink::CloudPageText
