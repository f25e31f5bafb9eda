/*
 * Supplies the built-in rewriting prompts and carries prompt lists to and from JSON. Encoding goes
 * from the list to an array of objects to compact text; decoding runs back from bytes to document
 * to array, with one fromJson call per element. Writing has no error result, while reading stops
 * with a JsonError at the first problem. The four keys written by toJson are the ones fromJson
 * asks for, so both must change together.
 */
#include "core/assistant/RephrasePrompt.h"

#include "core/common/JsonFields.h"
#include "core/common/JsonText.h"
#include "core/common/UuidText.h"

#include <QJsonDocument>

namespace kestrelink {

const QList<RephrasePrompt>& RephrasePrompt::defaults()
{
    // The list is built on the first call and shared afterwards, so identifiers compare equal
    // between calls in one run but differ in the next. Whoever needs them to last must store the
    // list.
    static const QList<RephrasePrompt> list{
        {QUuid::createUuid(), QStringLiteral("Improve"),
         QStringLiteral("Improve this text to be clearer and more professional while keeping the same meaning. "
                        "Only return the improved text, nothing else."),
         true},
        {QUuid::createUuid(), QStringLiteral("Formal"),
         QStringLiteral("Rewrite this text in a formal, professional tone. Only return the rewritten text, nothing else."),
         false},
        {QUuid::createUuid(), QStringLiteral("Casual"),
         QStringLiteral("Rewrite this text in a casual, friendly tone. Only return the rewritten text, nothing else."),
         false},
        {QUuid::createUuid(), QStringLiteral("Shorter"),
         QStringLiteral("Make this text more concise while keeping the key points. "
                        "Only return the shortened text, nothing else."),
         false},
        {QUuid::createUuid(), QStringLiteral("Fix Grammar"),
         QStringLiteral("Fix any grammar, spelling, or punctuation errors in this text. "
                        "Only return the corrected text, nothing else."),
         false},
    };
    return list;
}

QJsonObject RephrasePrompt::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), uuidText(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("instruction"), instruction},
        {QStringLiteral("isDefault"), isDefault},
    };
}

std::expected<RephrasePrompt, JsonError> RephrasePrompt::fromJson(const QJsonValue& value, const QString& path)
{
    // toObject() turns a non-object into an empty object, so without this check the error would
    // concern a field instead of the value itself.
    if (!value.isObject())
        return std::unexpected(JsonError{JsonError::Kind::wrongType, path});
    const QJsonObject object = value.toObject();
    // Fields are read in a fixed order and the first failure wins: with a bad id and a bad name,
    // only the id is reported.
    auto id = JsonFields::uuid(object, QStringLiteral("id"), path);
    if (!id)
        return std::unexpected(id.error());
    auto name = JsonFields::string(object, QStringLiteral("name"), path);
    if (!name)
        return std::unexpected(name.error());
    auto instruction = JsonFields::string(object, QStringLiteral("instruction"), path);
    if (!instruction)
        return std::unexpected(instruction.error());
    auto isDefault = JsonFields::boolean(object, QStringLiteral("isDefault"), path);
    if (!isDefault)
        return std::unexpected(isDefault.error());
    // The values are matched to members by position. Name and instruction are both strings, so
    // swapping them would still compile.
    return RephrasePrompt{*id, *name, *instruction, *isDefault};
}

QJsonArray RephrasePrompt::listToJson(const QList<RephrasePrompt>& prompts)
{
    QJsonArray array;
    for (const RephrasePrompt& prompt : prompts)
        array.append(prompt.toJson());
    return array;
}

std::expected<QList<RephrasePrompt>, JsonError> RephrasePrompt::listFromJson(const QJsonValue& value)
{
    return JsonFields::list<RephrasePrompt>(value, [](const QJsonValue& element, const QString& path) {
        return RephrasePrompt::fromJson(element, path);
    });
}

QByteArray RephrasePrompt::encodeList(const QList<RephrasePrompt>& prompts)
{
    return compactJsonText(QJsonDocument(listToJson(prompts)));
}

std::expected<QList<RephrasePrompt>, JsonError> RephrasePrompt::decodeList(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    // Broken text such as "[1" ends here as notJson, while valid JSON of another shape, such as
    // "{}", passes and fails the array check below as wrongType. An empty array gives an empty
    // list.
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(JsonError{JsonError::Kind::notJson, QString()});
    if (!document.isArray())
        return std::unexpected(JsonError{JsonError::Kind::wrongType, QString()});
    return listFromJson(document.array());
}

} // namespace kestrelink
