#pragma once

#include "core/catalog/ModelTier.h"

#include <QString>

namespace kestrelink {

// One text model the user may pick, with its list prices in US dollars per million tokens.
struct ModelOption {
    QString id;
    QString displayName;
    ModelTier tier = ModelTier::cheap;
    double inputPrice = 0;
    double outputPrice = 0;
    bool hasFreeTier = false;
    bool isFast = false;

    // "Included" for a free model, else e.g. "$0.20 / $1.25 per 1M".
    QString priceLabel() const;
    // "Free tier available" when there is one, else the price label.
    QString pricingSummary() const;

    friend bool operator==(const ModelOption&, const ModelOption&) = default;
};

} // namespace kestrelink
