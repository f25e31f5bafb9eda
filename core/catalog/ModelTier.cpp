/*
 * Maps each price tier to its label and badge colour. The switches have no default case, so a
 * compiler can warn when a new tier is left out.
 */
#include "core/catalog/ModelTier.h"

namespace kestrelink {

QString displayName(ModelTier tier)
{
    switch (tier) {
    case ModelTier::local: return QStringLiteral("On-device");
    case ModelTier::cheap: return QStringLiteral("Cheap");
    case ModelTier::balanced: return QStringLiteral("Balanced");
    case ModelTier::expensive: return QStringLiteral("Expensive");
    }
    return {};
}

SystemColor badgeColor(ModelTier tier)
{
    switch (tier) {
    case ModelTier::local: return SystemColor::purple;
    case ModelTier::cheap: return SystemColor::green;
    case ModelTier::balanced: return SystemColor::blue;
    case ModelTier::expensive: return SystemColor::orange;
    }
    // Reached only by a value outside the four tiers.
    return SystemColor::blue;
}

} // namespace kestrelink
