#pragma once

#include "core/common/RawValueEnum.h"

#include <QString>

#include <array>
#include <optional>
#include <utility>

namespace kestrelink {

// The looks the user can choose for the application's icon: five basic styles and a
// collection of twenty mechanical-keyboard styles. Stored by raw value under "appIconStyle".
enum class AppIconStyle {
    light,
    dark,
    glass,
    lilac,
    tangerine,
    mechanical01,
    mechanical02,
    mechanical03,
    mechanical04,
    mechanical05,
    mechanical06,
    mechanical07,
    mechanical08,
    mechanical09,
    mechanical10,
    mechanical11,
    mechanical12,
    mechanical13,
    mechanical14,
    mechanical15,
    mechanical16,
    mechanical17,
    mechanical18,
    mechanical19,
    mechanical20,
};

template <>
struct RawValueCases<AppIconStyle> {
    static constexpr std::array<std::pair<AppIconStyle, const char*>, 25> cases{{
        {AppIconStyle::light, "light"},
        {AppIconStyle::dark, "dark"},
        {AppIconStyle::glass, "glass"},
        {AppIconStyle::lilac, "lilac"},
        {AppIconStyle::tangerine, "tangerine"},
        {AppIconStyle::mechanical01, "mechanical01"},
        {AppIconStyle::mechanical02, "mechanical02"},
        {AppIconStyle::mechanical03, "mechanical03"},
        {AppIconStyle::mechanical04, "mechanical04"},
        {AppIconStyle::mechanical05, "mechanical05"},
        {AppIconStyle::mechanical06, "mechanical06"},
        {AppIconStyle::mechanical07, "mechanical07"},
        {AppIconStyle::mechanical08, "mechanical08"},
        {AppIconStyle::mechanical09, "mechanical09"},
        {AppIconStyle::mechanical10, "mechanical10"},
        {AppIconStyle::mechanical11, "mechanical11"},
        {AppIconStyle::mechanical12, "mechanical12"},
        {AppIconStyle::mechanical13, "mechanical13"},
        {AppIconStyle::mechanical14, "mechanical14"},
        {AppIconStyle::mechanical15, "mechanical15"},
        {AppIconStyle::mechanical16, "mechanical16"},
        {AppIconStyle::mechanical17, "mechanical17"},
        {AppIconStyle::mechanical18, "mechanical18"},
        {AppIconStyle::mechanical19, "mechanical19"},
        {AppIconStyle::mechanical20, "mechanical20"},
    }};
};

// The image of the style in the application's resources, such as "AppIconMechanical05".
QString appIconAssetName(AppIconStyle style);
// The name shown in the picker, such as "Mint Mechanical".
QString appIconDisplayName(AppIconStyle style);
// The smaller image shown in the picker's tiles: the asset name followed by "Preview".
QString appIconPreviewName(AppIconStyle style);
// Styles of the keyboard collection have raw values that begin with "mechanical".
bool isMechanicalAppIconStyle(AppIconStyle style);
// The style stored under "appIconStyle": an absent value, or one that matches no raw value
// exactly, gives `light`.
AppIconStyle appIconStyleFromStored(const std::optional<QString>& stored);

} // namespace kestrelink
