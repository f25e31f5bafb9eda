// "entry.json": one entry as it is kept beside its audio. What the reader accepts must write
// back to text that reads as the same entry.
#include "core/library/LibraryEntry.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTarget.h"

using kestrelink::LibraryEntry;

KESTRELINK_FUZZ_TARGET(library_entry)
{
    const auto document = kestrelink::fuzz::jsonDocument(input.toByteArray());
    if (!document || !document->isObject())
        return;
    const auto entry = LibraryEntry::fromJson(document->object());
    if (!entry) {
        check.require(!entry.error().isEmpty(), QStringLiteral("a refusal without a reason"));
        return;
    }
    const auto object = entry->toJson();
    check.require(object.has_value(), QStringLiteral("an entry it read cannot be written: ") + kestrelink::fuzz::reasonOf(object));
    if (!object)
        return;
    const QByteArray text = QJsonDocument(*object).toJson(QJsonDocument::Compact);
    const auto written = kestrelink::fuzz::jsonDocument(text);
    check.require(written && written->isObject(), QStringLiteral("the written entry is not a JSON object"));
    if (!written || !written->isObject())
        return;
    const auto reread = LibraryEntry::fromJson(written->object());
    check.require(reread.has_value(), QStringLiteral("the written entry cannot be read: ") + kestrelink::fuzz::reasonOf(reread));
    if (reread)
        check.require(*reread == *entry, QStringLiteral("the written entry reads as another entry"));
}
