// One page of the cloud listing. A page the reader accepts holds every listed item (one it
// cannot read fails the page rather than going missing), and writes back to a page that
// reads the same.
#include "core/cloud/CloudRecords.h"
#include "core/common/JsonText.h"
#include "fuzz/CloudAnswerCheck.h"

#include <QJsonArray>
#include <QJsonObject>

using kestrelink::CloudEntryPage;

namespace {

QByteArray written(const CloudEntryPage& page)
{
    QJsonArray entries;
    for (const kestrelink::CloudLibraryItem& item : page.entries)
        entries.append(QJsonObject{{QStringLiteral("id"), item.id},
                                   {QStringLiteral("revision"), item.revision},
                                   {QStringLiteral("title"), item.title},
                                   {QStringLiteral("recordedAt"), item.recordedAt},
                                   {QStringLiteral("updatedAt"), item.updatedAt}});
    QJsonObject object{{QStringLiteral("entries"), entries}};
    if (page.nextCursor)
        object.insert(QStringLiteral("nextCursor"), *page.nextCursor);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

KESTRELINK_FUZZ_TARGET(cloud_listing)
{
    const auto page = CloudEntryPage::fromJson(input);
    if (!page) {
        kestrelink::fuzz::checkCloudRefusal(page.error(), check);
        return;
    }
    const QJsonDocument document = kestrelink::parseJsonText(input.toByteArray());
    check.require(document.isObject(), QStringLiteral("a page that is no JSON object is read"));
    if (!check.passed())
        return;
    const qsizetype listed = document.object().value(QLatin1StringView("entries")).toArray().size();
    check.require(page->entries.size() == listed, QStringLiteral("%1 of %2 listed items read").arg(page->entries.size()).arg(listed));
    const auto reread = CloudEntryPage::fromJson(written(*page));
    check.require(reread && reread->entries == page->entries && reread->nextCursor == page->nextCursor,
                  QStringLiteral("the written page reads as another"));
}
