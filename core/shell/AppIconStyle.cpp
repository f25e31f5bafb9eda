/*
 * Maps an icon style to its image and picker names, and turns a stored string back into a style.
 * One constant table supplies both names through a linear search, while the stored form comes from
 * the raw values declared beside the enum, so a style has to be listed in both tables. The lookups
 * fall back to the light style instead of reporting a failure, so callers have no error to handle.
 */
#include "core/shell/AppIconStyle.h"

namespace kestrelink {

namespace {

struct StyleNames {
    AppIconStyle style;
    const char* assetName;
    const char* displayName;
};

// Light has to stay in the first row, because namesOf falls back to that row. The count is part of
// the type, so a new style needs both a row and a higher number here.
constexpr std::array<StyleNames, 25> styleNames{{
    {AppIconStyle::light, "AppIconLight", "Ivory"},
    {AppIconStyle::dark, "AppIconDark", "Midnight"},
    {AppIconStyle::glass, "AppIconGlass", "Blue Glass"},
    {AppIconStyle::lilac, "AppIconLilac", "Lilac"},
    {AppIconStyle::tangerine, "AppIconTangerine", "Tangerine"},
    {AppIconStyle::mechanical01, "AppIconMechanical01", "Classic Mechanical"},
    {AppIconStyle::mechanical02, "AppIconMechanical02", "Carbon Mechanical"},
    {AppIconStyle::mechanical03, "AppIconMechanical03", "RGB Midnight"},
    {AppIconStyle::mechanical04, "AppIconMechanical04", "Amber Terminal"},
    {AppIconStyle::mechanical05, "AppIconMechanical05", "Mint Mechanical"},
    {AppIconStyle::mechanical06, "AppIconMechanical06", "Retro Beige"},
    {AppIconStyle::mechanical07, "AppIconMechanical07", "Porcelain White"},
    {AppIconStyle::mechanical08, "AppIconMechanical08", "Titanium"},
    {AppIconStyle::mechanical09, "AppIconMechanical09", "Black Ceramic"},
    {AppIconStyle::mechanical10, "AppIconMechanical10", "Clear Ice"},
    {AppIconStyle::mechanical11, "AppIconMechanical11", "Smoked Glass"},
    {AppIconStyle::mechanical12, "AppIconMechanical12", "Rose Gold"},
    {AppIconStyle::mechanical13, "AppIconMechanical13", "Copper"},
    {AppIconStyle::mechanical14, "AppIconMechanical14", "Deep Navy"},
    {AppIconStyle::mechanical15, "AppIconMechanical15", "Burgundy"},
    {AppIconStyle::mechanical16, "AppIconMechanical16", "Electric Lemon"},
    {AppIconStyle::mechanical17, "AppIconMechanical17", "Coral Candy"},
    {AppIconStyle::mechanical18, "AppIconMechanical18", "Emerald"},
    {AppIconStyle::mechanical19, "AppIconMechanical19", "Ultraviolet"},
    {AppIconStyle::mechanical20, "AppIconMechanical20", "Monochrome Flat"},
}};

// The reference points into the constant table, so it stays valid for as long as the program runs.
const StyleNames& namesOf(AppIconStyle style)
{
    for (const auto& names : styleNames) {
        if (names.style == style)
            return names;
    }
    // Reached only by a value that has no row, such as an enumerator added without names.
    return styleNames.front();
}

} // namespace

QString appIconAssetName(AppIconStyle style)
{
    return QString::fromUtf8(namesOf(style).assetName);
}

QString appIconDisplayName(AppIconStyle style)
{
    return QString::fromUtf8(namesOf(style).displayName);
}

QString appIconPreviewName(AppIconStyle style)
{
    // Built on the asset name, so mechanical05 gives "AppIconMechanical05Preview" and each style
    // needs a second image under that name.
    return appIconAssetName(style) + QStringLiteral("Preview");
}

bool isMechanicalAppIconStyle(AppIconStyle style)
{
    // Tests the stored spelling and not the enum's order, so enumerators can be reordered without
    // changing the answer.
    return rawValue(style).startsWith(QStringLiteral("mechanical"));
}

AppIconStyle appIconStyleFromStored(const std::optional<QString>& stored)
{
    if (!stored)
        return AppIconStyle::light;
    return fromRawValue<AppIconStyle>(*stored).value_or(AppIconStyle::light);
}

} // namespace kestrelink
