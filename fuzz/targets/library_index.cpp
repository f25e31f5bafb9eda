// "library.json": an index that any build, program or damaged disk may have written, read by
// the library's fast reader. It must accept exactly what the complete reader (the JSON document,
// held to JSON's rules, and LibraryEntry::fromJson, entry by entry) accepts, with the same
// entries and unknown members; every entry text it hands back for writing unchanged must read
// as its entry; and what it read must write back, as the library store writes it, to text that
// reads the same.
#include "core/common/JsonText.h"
#include "core/library/LibraryIndex.h"
#include "fuzz/FuzzTarget.h"

#include <QJsonArray>

using kestrelink::LibraryEntry;
using kestrelink::LibraryIndex;

namespace {

// The entries and unknown members of each as QJsonDocument reads them, or none.
std::optional<std::pair<QList<LibraryEntry>, QList<QJsonObject>>> readCompletely(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = kestrelink::parseJsonText(data, &error);
    // A string with a control character as it stands, or a backslash before a character JSON
    // escapes none by, is no JSON, though QJsonDocument takes either.
    if (error.error != QJsonParseError::NoError || !document.isArray() || kestrelink::unescapedControlCharacter(data)
        || kestrelink::invalidEscape(data))
        return std::nullopt;
    QList<LibraryEntry> entries;
    QList<QJsonObject> unknown;
    for (const QJsonValue& value : document.array()) {
        if (!value.isObject())
            return std::nullopt;
        auto entry = LibraryEntry::fromJson(value.toObject());
        if (!entry)
            return std::nullopt;
        entries.append(std::move(*entry));
        unknown.append(LibraryEntry::unknownKeys(value.toObject()));
    }
    return std::pair{entries, unknown};
}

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
    const QByteArray data = input.toByteArray();
    const auto index = LibraryIndex::fromJson(data);
    {
        const auto complete = readCompletely(data);
        check.require(index.has_value() == complete.has_value(),
                      index ? QStringLiteral("the fast reader takes an index the complete reader refuses")
                            : QStringLiteral("the fast reader refuses an index the complete reader takes: ") + index.error());
        if (index && complete) {
            check.require(index->entries == complete->first, QStringLiteral("the fast reader reads other entries"));
            check.require(index->unknownKeys == complete->second, QStringLiteral("the fast reader keeps other unknown members"));
        }
    }
    if (!index) {
        check.require(!index.error().isEmpty(), QStringLiteral("a refusal without a reason"));
        return;
    }
    check.require(index->unknownKeys.size() == index->entries.size() && index->entryTexts.size() == index->entries.size(),
                  QStringLiteral("an entry without its unknown members or text"));
    if (!check.passed())
        return;
    for (qsizetype i = 0; i < index->entries.size(); ++i) {
        if (index->entryTexts[i].isNull())
            continue;
        // The store writes this text back while the entry stays unchanged.
        const QJsonDocument document = kestrelink::parseJsonText(index->entryTexts[i]);
        const auto entry = document.isObject() ? LibraryEntry::fromJson(document.object()) : std::unexpected(QString());
        check.require(entry && *entry == index->entries[i] && LibraryEntry::unknownKeys(document.object()) == index->unknownKeys[i],
                      QStringLiteral("the text kept for entry %1 reads otherwise: ").arg(i + 1)
                          + QString::fromUtf8(index->entryTexts[i]));
    }

    const auto written = write(index->entries, index->unknownKeys);
    check.require(written.has_value(), QStringLiteral("an index it read cannot be written: ") + kestrelink::fuzz::reasonOf(written));
    if (!written)
        return;
    const auto reread = LibraryIndex::fromJson(*written);
    check.require(reread.has_value(), QStringLiteral("the written index cannot be read: ") + kestrelink::fuzz::reasonOf(reread));
    if (!reread)
        return;
    check.require(reread->entries == index->entries, QStringLiteral("the written index reads as other entries"));
    check.require(reread->unknownKeys == index->unknownKeys, QStringLiteral("the written index keeps other unknown members"));
    check.require(write(reread->entries, reread->unknownKeys) == written, QStringLiteral("writing the index again changes it"));
}
