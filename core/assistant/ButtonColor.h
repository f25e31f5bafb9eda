#pragma once

#include "core/common/JsonError.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>

namespace kestrelink {

// A named button colour; components on a 0–255 scale, not clamped. The name is the colour's
// identity in pickers; equality compares all four fields.
struct ButtonColor {
    QString name;
    double red = 0;
    double green = 0;
    double blue = 0;

    static const ButtonColor& defaultPreset();
    static const ButtonColor& purplePreset();
    static const ButtonColor& bluePreset();
    static const ButtonColor& greenPreset();
    static const ButtonColor& orangePreset();
    static const ButtonColor& pinkPreset();
    static const ButtonColor& redPreset();
    static const ButtonColor& yellowPreset();
    static const ButtonColor& tealPreset();
    // All nine, "Default" first.
    static const QList<ButtonColor>& presets();

    // The sRGB display colour, each component in 0…1.
    double redF() const { return red / 255.0; }
    double greenF() const { return green / 255.0; }
    double blueF() const { return blue / 255.0; }

    std::expected<QJsonObject, JsonError> toJson(const QString& path = {}) const;
    static std::expected<ButtonColor, JsonError> fromJson(const QJsonObject& object, const QString& path = {});

    friend bool operator==(const ButtonColor&, const ButtonColor&) = default;
};

} // namespace kestrelink
