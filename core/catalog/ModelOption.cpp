/*
 * Turns a model's two prices into the text shown for it, with a free tier taking precedence over
 * the figures.
 */
#include "core/catalog/ModelOption.h"

#include <cmath>

namespace kestrelink {

namespace {

QString formatPrice(double price)
{
    // Whole amounts lose their decimals: 5.00 gives "$5", while 0.20 gives "$0.20".
    if (price == std::floor(price))
        return QString::asprintf("$%.0f", price);
    return QString::asprintf("$%.2f", price);
}

} // namespace

QString ModelOption::priceLabel() const
{
    // Both prices must be zero; if just one is, it appears as "$0".
    if (inputPrice == 0 && outputPrice == 0)
        return QStringLiteral("Included");
    return formatPrice(inputPrice) + QStringLiteral(" / ") + formatPrice(outputPrice)
        + QStringLiteral(" per 1M");
}

QString ModelOption::pricingSummary() const
{
    if (hasFreeTier)
        return QStringLiteral("Free tier available");
    return priceLabel();
}

} // namespace kestrelink
