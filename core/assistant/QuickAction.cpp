/*
 * Describes the assistant's one-tap actions, each a prompt with a name, an icon and a button
 * colour, and stores lists of them as JSON. encodeList() goes through listToJson() and toJson()
 * down to the colour, and decodeList() takes the same route back. One bad element fails the whole
 * list, so callers get either every action or an error whose path starts at the element's index.
 */
#include "core/assistant/QuickAction.h"

#include "core/common/JsonFields.h"
#include "core/common/JsonText.h"
#include "core/common/UuidText.h"

#include <QJsonDocument>

namespace kestrelink {

QuickAction::QuickAction(const QUuid& id, const QString& name, const QString& icon, const QString& prompt,
                         const ButtonColor& buttonColor)
    : id(id), name(name), icon(icon), prompt(prompt), buttonColor(buttonColor)
{
}

// The flag is not stored: it only picks the purple or the default preset, and isPrimary() reads it
// back from the colour.
QuickAction::QuickAction(const QUuid& id, const QString& name, const QString& icon, const QString& prompt,
                         bool isPrimary)
    : QuickAction(id, name, icon, prompt, isPrimary ? ButtonColor::purplePreset() : ButtonColor::defaultPreset())
{
}

// Goes by the colour's name alone. A colour named "Purple" with other components still counts as
// primary, and a renamed preset does not.
bool QuickAction::isPrimary() const
{
    return buttonColor.name == QStringLiteral("Purple");
}

// True for anything not named "Default", so a primary action also has a custom colour.
bool QuickAction::hasCustomColor() const
{
    return buttonColor.name != QStringLiteral("Default");
}

// The ids are random and made once, on first use: they stay the same while the program runs but
// differ in the next run. Code that must recognise a default action later has to store its id.
const QList<QuickAction>& QuickAction::defaults()
{
    static const QList<QuickAction> list{
        {QUuid::createUuid(), QStringLiteral("Rephrase"), QStringLiteral("sparkles"),
         QStringLiteral("Rephrase this text to be clearer and more professional"), true},
        {QUuid::createUuid(), QStringLiteral("Fix Grammar"), QStringLiteral("checkmark.circle"),
         QStringLiteral("Fix any grammar and spelling errors"), false},
        {QUuid::createUuid(), QStringLiteral("Shorter"), QStringLiteral("arrow.down.left.and.arrow.up.right"),
         QStringLiteral("Make this more concise while keeping the meaning"), false},
        {QUuid::createUuid(), QStringLiteral("Formal"), QStringLiteral("person.text.rectangle"),
         QStringLiteral("Rewrite in a formal professional tone"), false},
    };
    return list;
}

// The first four are the icons used by defaults(), in the same order.
const QStringList& QuickAction::iconChoices()
{
    static const QStringList icons{
        QStringLiteral("sparkles"), QStringLiteral("checkmark.circle"),
        QStringLiteral("arrow.down.left.and.arrow.up.right"), QStringLiteral("person.text.rectangle"),
        QStringLiteral("wand.and.stars"), QStringLiteral("text.quote"), QStringLiteral("doc.text"),
        QStringLiteral("pencil"), QStringLiteral("lightbulb"), QStringLiteral("brain"),
        QStringLiteral("list.bullet"), QStringLiteral("arrow.up.right"), QStringLiteral("globe"),
        QStringLiteral("heart"), QStringLiteral("star"), QStringLiteral("bolt"),
    };
    return icons;
}

// Only the colour can fail, through a component that is not finite, so it is converted before the
// object is built.
std::expected<QJsonObject, JsonError> QuickAction::toJson(const QString& path) const
{
    const QString colorPath = path.isEmpty() ? QStringLiteral("buttonColor") : path + QStringLiteral(".buttonColor");
    auto color = buttonColor.toJson(colorPath);
    if (!color)
        return std::unexpected(color.error());
    return QJsonObject{
        {QStringLiteral("id"), uuidText(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("icon"), icon},
        {QStringLiteral("prompt"), prompt},
        {QStringLiteral("buttonColor"), *color},
    };
}

// Every field is required, and the first one missing or of the wrong type ends the reading. A
// value that is not an object is reported under the path of the element itself.
std::expected<QuickAction, JsonError> QuickAction::fromJson(const QJsonValue& value, const QString& path)
{
    if (!value.isObject())
        return std::unexpected(JsonError{JsonError::Kind::wrongType, path});
    const QJsonObject object = value.toObject();
    auto id = JsonFields::uuid(object, QStringLiteral("id"), path);
    if (!id)
        return std::unexpected(id.error());
    auto name = JsonFields::string(object, QStringLiteral("name"), path);
    if (!name)
        return std::unexpected(name.error());
    auto icon = JsonFields::string(object, QStringLiteral("icon"), path);
    if (!icon)
        return std::unexpected(icon.error());
    auto prompt = JsonFields::string(object, QStringLiteral("prompt"), path);
    if (!prompt)
        return std::unexpected(prompt.error());
    auto colorObject = JsonFields::object(object, QStringLiteral("buttonColor"), path);
    if (!colorObject)
        return std::unexpected(colorObject.error());
    // The nested path must match the one toJson() builds, so that both directions name a bad
    // colour alike, for example "[0].buttonColor" for the first action.
    auto color = ButtonColor::fromJson(
        *colorObject, path.isEmpty() ? QStringLiteral("buttonColor") : path + QStringLiteral(".buttonColor"));
    if (!color)
        return std::unexpected(color.error());
    return QuickAction(*id, *name, *icon, *prompt, *color);
}

// The index becomes the path of each element, counted from 0. The first failure drops the array
// built so far; an empty list gives an empty array.
std::expected<QJsonArray, JsonError> QuickAction::listToJson(const QList<QuickAction>& actions)
{
    QJsonArray array;
    for (qsizetype i = 0; i < actions.size(); ++i) {
        auto object = actions[i].toJson(QStringLiteral("[%1]").arg(i));
        if (!object)
            return std::unexpected(object.error());
        array.append(*object);
    }
    return array;
}

// Does the reading for decodeList() and for callers that already hold a parsed value.
std::expected<QList<QuickAction>, JsonError> QuickAction::listFromJson(const QJsonValue& value)
{
    return JsonFields::list<QuickAction>(value, [](const QJsonValue& element, const QString& path) {
        return QuickAction::fromJson(element, path);
    });
}

// Nothing is written as text until the whole list has converted, so an error never comes with
// partial data.
std::expected<QByteArray, JsonError> QuickAction::encodeList(const QList<QuickAction>& actions)
{
    auto array = listToJson(actions);
    if (!array)
        return std::unexpected(array.error());
    return compactJsonText(QJsonDocument(*array));
}

// Tells two failures apart: text that does not parse is notJson, while valid JSON with another
// root, such as {}, is wrongType. Both carry an empty path, since the fault lies with the document
// as a whole and not with one element.
std::expected<QList<QuickAction>, JsonError> QuickAction::decodeList(const QByteArray& data)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::unexpected(JsonError{JsonError::Kind::notJson, QString()});
    if (!document.isArray())
        return std::unexpected(JsonError{JsonError::Kind::wrongType, QString()});
    return listFromJson(document.array());
}

} // namespace kestrelink
