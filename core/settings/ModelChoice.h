#pragma once

#include "core/ai/AIProvider.h"
#include "core/catalog/ModelOption.h"
#include "core/common/SystemColor.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace kestrelink {

// The text model choice of the AI Provider page: one row per model of the selected provider,
// each with a speed or tier badge and its price.
namespace ModelChoice {

struct Badge {
    QString text;
    SystemColor color = SystemColor::blue;

    friend bool operator==(const Badge&, const Badge&) = default;
};

struct Row {
    ModelOption option;
    bool isSelected = false;
    // "Fast" for a fast model whatever its tier, else the tier.
    Badge badge;
    QString price;
    // Free-tier prices read green, the others in the secondary colour.
    bool priceIsFreeTier = false;
    QString priceTooltip;
};

QString heading();
QString assistantModelNote();

Badge tierBadge(ModelTier tier);
Badge fastBadge();
Badge badge(const ModelOption& option);
QString priceTooltip(const ModelOption& option);

// The provider's models in catalog order; a row is selected when its id equals `selectedModel`.
QList<Row> rows(AIProvider provider, const QString& selectedModel);

// Only Gemini has a note on its free tier, with a link to its prices.
std::optional<QString> freeTierNote(AIProvider provider);
QString freeTierLinkTitle();
QUrl freeTierPricingURL();

} // namespace ModelChoice

} // namespace kestrelink
