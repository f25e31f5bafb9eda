// "library.json": an index that any build, program or damaged disk may have written. What the
// reader accepts must write back, as the library store writes it (each entry with the members
// this build does not know), to text that reads as the same entries and members; and writing
// must be stable.
#include "core/common/JsonText.h"
#include "core/library/LibraryEntry.h"
#include "fuzz/FuzzTarget.h"

#include <QJsonArray>

using kestrelink::LibraryEntry;

namespace {

std::expected<QByteArray, QString> write(const QList<LibraryEntry>& entries, const QList<QJsonObject>& unknown)
{
    QJsonArray array;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        auto object = entries[i].toJson();
        if (!object)
            return std::unexpected(object.error());
        for (auto member = unknown[i].constBegin(); member != unknown[i].constEnd(); ++member)
            object->insert(member.key(), member.value());
        array.append(*object);
    }
    return kestrelink::compactJsonText(QJsonDocument(array));
}

} // namespace

KESTRELINK_FUZZ_TARGET(library_index)
{
    QList<QJsonObject> unknown;
    const auto entries = LibraryEntry::listFromJson(input.toByteArray(), &unknown);
    if (!entries) {
        check.require(!entries.error().isEmpty(), QStringLiteral("a refusal without a reason"));
        return;
    }
    check.require(LibraryEntry::listToJson(*entries).has_value(), QStringLiteral("an index it read cannot be written"));
    const auto written = write(*entries, unknown);
    check.require(written.has_value(), QStringLiteral("an index it read cannot be written: ") + kestrelink::fuzz::reasonOf(written));
    if (!written)
        return;
    QList<QJsonObject> unknownAgain;
    const auto reread = LibraryEntry::listFromJson(*written, &unknownAgain);
    check.require(reread.has_value(), QStringLiteral("the written index cannot be read: ") + kestrelink::fuzz::reasonOf(reread));
    if (!reread)
        return;
    check.require(*reread == *entries, QStringLiteral("the written index reads as other entries"));
    check.require(unknownAgain == unknown, QStringLiteral("the written index keeps other unknown members"));
    check.require(write(*reread, unknownAgain) == written, QStringLiteral("writing the index again changes it"));
}
