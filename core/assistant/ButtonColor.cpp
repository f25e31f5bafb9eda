/*
 * Holds the fixed list of preset button colours and converts a colour to and from a JSON object.
 * The named accessors are references into that one list, found by position. Both conversions stop
 * at the first bad field and return its error, with a path that tells the caller where in a larger
 * document it sits.
 */
#include "core/assistant/ButtonColor.h"

#include "core/common/JsonFields.h"

namespace kestrelink {

// Built once on first use and never changed, so references into it stay valid. The accessors below
// rely on this order: a preset inserted in the middle shifts every index after it.
const QList<ButtonColor>& ButtonColor::presets()
{
    static const QList<ButtonColor> list{
        {QStringLiteral("Default"), 128, 128, 128},
        {QStringLiteral("Purple"), 155, 123, 212},
        {QStringLiteral("Blue"), 59, 130, 246},
        {QStringLiteral("Green"), 34, 197, 94},
        {QStringLiteral("Orange"), 249, 115, 22},
        {QStringLiteral("Pink"), 236, 72, 153},
        {QStringLiteral("Red"), 239, 68, 68},
        {QStringLiteral("Yellow"), 234, 179, 8},
        {QStringLiteral("Teal"), 20, 184, 166},
    };
    return list;
}

const ButtonColor& ButtonColor::defaultPreset() { return presets()[0]; }
const ButtonColor& ButtonColor::purplePreset() { return presets()[1]; }
const ButtonColor& ButtonColor::bluePreset() { return presets()[2]; }
const ButtonColor& ButtonColor::greenPreset() { return presets()[3]; }
const ButtonColor& ButtonColor::orangePreset() { return presets()[4]; }
const ButtonColor& ButtonColor::pinkPreset() { return presets()[5]; }
const ButtonColor& ButtonColor::redPreset() { return presets()[6]; }
const ButtonColor& ButtonColor::yellowPreset() { return presets()[7]; }
const ButtonColor& ButtonColor::tealPreset() { return presets()[8]; }

// Fails if a component is NaN or infinite, which JSON numbers cannot express. Values outside 0–255
// are not rejected here.
std::expected<QJsonObject, JsonError> ButtonColor::toJson(const QString& path) const
{
    // The dot is added only below a parent: "red" at the top level, "[2].buttonColor.red" inside
    // the third action of a list.
    const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('.');
    QJsonObject object{{QStringLiteral("name"), name}};
    const std::array<std::pair<QString, double>, 3> components{{
        {QStringLiteral("red"), red}, {QStringLiteral("green"), green}, {QStringLiteral("blue"), blue}}};
    for (const auto& [key, value] : components) {
        auto number = JsonFields::finite(value, prefix + key);
        if (!number)
            return std::unexpected(number.error());
        object.insert(key, *number);
    }
    return object;
}

// All four fields are needed; they are read in the order name, red, green, blue, and the first
// failure is the one reported. Components are taken as they come, with no clamping.
std::expected<ButtonColor, JsonError> ButtonColor::fromJson(const QJsonObject& object, const QString& path)
{
    auto name = JsonFields::string(object, QStringLiteral("name"), path);
    if (!name)
        return std::unexpected(name.error());
    auto red = JsonFields::number(object, QStringLiteral("red"), path);
    if (!red)
        return std::unexpected(red.error());
    auto green = JsonFields::number(object, QStringLiteral("green"), path);
    if (!green)
        return std::unexpected(green.error());
    auto blue = JsonFields::number(object, QStringLiteral("blue"), path);
    if (!blue)
        return std::unexpected(blue.error());
    return ButtonColor{*name, *red, *green, *blue};
}

} // namespace kestrelink
