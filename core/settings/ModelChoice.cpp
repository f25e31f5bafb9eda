/*
 * Builds the texts, badges and rows for choosing a text model. Nothing here keeps state: each call
 * derives its result from its arguments, and rows() also reads the model catalog. It combines
 * badge() and priceTooltip() into one value per model, so a view can draw the list without asking
 * the catalog itself.
 */
#include "core/settings/ModelChoice.h"

#include "core/catalog/ModelCatalog.h"
#include "core/catalog/ModelTier.h"

namespace kestrelink::ModelChoice {

QString heading()
{
    return QStringLiteral("Text Model (dictation cleanup & meetings)");
}

QString assistantModelNote()
{
    return QStringLiteral("Assistant instructions use the model shown in the assistant popup. You can change it "
                          "there independently.");
}

Badge tierBadge(ModelTier tier)
{
    return {displayName(tier), badgeColor(tier)};
}

Badge fastBadge()
{
    return {QStringLiteral("Fast"), SystemColor::green};
}

Badge badge(const ModelOption& option)
{
    return option.isFast ? fastBadge() : tierBadge(option.tier);
}

// A model without a free tier shows its bare price label. With one, the same label is marked as
// the paid rate: a label "X" becomes "Paid projects: X. Free-tier eligibility and limits are set
// by Google."
QString priceTooltip(const ModelOption& option)
{
    if (!option.hasFreeTier)
        return option.priceLabel();
    return QStringLiteral("Paid projects: ") + option.priceLabel()
        + QStringLiteral(". Free-tier eligibility and limits are set by Google.");
}

// An id that matches none of the provider's models leaves every row unselected; no default is
// picked here.
QList<Row> rows(AIProvider provider, const QString& selectedModel)
{
    QList<Row> result;
    for (const ModelOption& option : ModelCatalog::models(provider)) {
        result.append(Row{option, option.id == selectedModel, badge(option), option.pricingSummary(),
                          option.hasFreeTier, priceTooltip(option)});
    }
    return result;
}

std::optional<QString> freeTierNote(AIProvider provider)
{
    if (provider != AIProvider::gemini)
        return std::nullopt;
    return QStringLiteral("Free-tier models require a Google AI Studio key and an eligible free-tier project. "
                          "Usage limits apply; billing-enabled projects use paid rates. Kestrelink cannot check "
                          "your billing tier. Google's data-use terms apply.");
}

// Takes no provider, so freeTierNote() is what tells a caller whether the link applies.
QString freeTierLinkTitle()
{
    return QStringLiteral("Free-tier limits & pricing");
}

QUrl freeTierPricingURL()
{
    return QUrl(QStringLiteral("https://ai.google.dev/gemini-api/docs/pricing"));
}

} // namespace kestrelink::ModelChoice
