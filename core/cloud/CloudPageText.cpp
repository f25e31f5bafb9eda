#include "core/cloud/CloudPageText.h"

#include "core/common/ReferenceDate.h"
#include "core/common/UuidText.h"

#include <QRegularExpression>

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
    return item.title.isEmpty() ? QStringLiteral("Untitled recording") : item.title;
}

QString kindLabel(CloudBackupIssue::Kind kind)
{
    switch (kind) {
    case CloudBackupIssue::Kind::missingFile: return QStringLiteral("Local audio missing");
    case CloudBackupIssue::Kind::storageFull: return QStringLiteral("Cloud storage full");
    case CloudBackupIssue::Kind::signIn: return QStringLiteral("Sign-in needed");
    case CloudBackupIssue::Kind::retry: return QStringLiteral("Backup interrupted");
    }
    return {};
}

QString dateText(const QDateTime& date, const QLocale& locale, const QTimeZone& zone)
{
    const QDateTime local = date.toTimeZone(zone);
    // The locale's short time, to the minute: some locales' short form has seconds.
    static const QRegularExpression seconds(QStringLiteral("[:.]ss"));
    const QString time = locale.timeFormat(QLocale::ShortFormat).remove(seconds);
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ")
        + locale.toString(local.time(), time);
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
