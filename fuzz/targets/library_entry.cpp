// "entry.json": one entry as it is kept beside its audio, with the members this build does not
// know. What the reader accepts must write back, as the library store writes it, to text that
// reads as the same entry and members.
#include "core/common/JsonText.h"
#include "core/library/LibraryEntry.h"
#include "fuzz/FuzzTarget.h"

using kestrelink::LibraryEntry;

KESTRELINK_FUZZ_TARGET(library_entry)
{
    QJsonParseError error{};
    const auto document = std::optional(kestrelink::parseJsonText(input.toByteArray(), &error));
    if (error.error != QJsonParseError::NoError || !document->isObject())
        return;
    const auto entry = LibraryEntry::fromJson(document->object());
    if (!entry) {
        check.require(!entry.error().isEmpty(), QStringLiteral("a refusal without a reason"));
        return;
    }
    auto object = entry->toJson();
    check.require(object.has_value(), QStringLiteral("an entry it read cannot be written: ") + kestrelink::fuzz::reasonOf(object));
    if (!object)
        return;
    const QJsonObject unknown = LibraryEntry::unknownKeys(document->object());
    for (auto member = unknown.constBegin(); member != unknown.constEnd(); ++member)
        object->insert(member.key(), member.value());
    const QByteArray text = kestrelink::compactJsonText(QJsonDocument(*object));
    const auto written = std::optional(kestrelink::parseJsonText(text, &error));
    check.require(error.error == QJsonParseError::NoError && written->isObject(), QStringLiteral("the written entry is not a JSON object"));
    if (!check.passed())
        return;
    const auto reread = LibraryEntry::fromJson(written->object());
    check.require(reread.has_value(), QStringLiteral("the written entry cannot be read: ") + kestrelink::fuzz::reasonOf(reread));
    if (!reread)
        return;
    check.require(*reread == *entry, QStringLiteral("the written entry reads as another entry"));
    check.require(LibraryEntry::unknownKeys(written->object()) == unknown,
                  QStringLiteral("the written entry keeps other unknown members"));
}
