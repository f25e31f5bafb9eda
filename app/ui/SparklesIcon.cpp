/*
 * Paints a symbol by pouring a gradient through its alpha mask. setBrightness stores the amount
 * and requests a repaint; paintEvent then lifts both gradient ends and fills a new mask.
 */
#include "app/ui/SparklesIcon.h"

#include "app/ui/SymbolIcon.h"

#include <QPainter>

namespace kestrelink {

namespace {

QColor brightened(const QColor& color, double amount)
{
    // Clamped per channel: 0.95 lifted by 0.15 stays at 1. Alpha is left as it was.
    const auto lift = [amount](float channel) { return float(qBound(0.0, channel + amount, 1.0)); };
    return QColor::fromRgbF(lift(color.redF()), lift(color.greenF()), lift(color.blueF()),
                            color.alphaF());
}

} // namespace

SparklesIcon::SparklesIcon(AccentGradient gradient, QWidget* parent)
    : QWidget(parent), m_gradient(gradient)
{
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("sparkles"));
}

void SparklesIcon::setBrightness(double brightness)
{
    // qFuzzyCompare is relative and of no use against 0, the initial value, so both sides are
    // shifted by 1.
    if (qFuzzyCompare(brightness + 1, m_brightness + 1))
        return;
    m_brightness = brightness;
    update();
}

void SparklesIcon::paintEvent(QPaintEvent*)
{
    const qreal dpr = devicePixelRatioF();
    const int side = 18;
    QImage image = SymbolIcon::mask(QStringLiteral("sparkles"), side, dpr);
    {
        // The inner scope ends this painter before the image is drawn onto the widget.
        QPainter painter(&image);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        const AccentGradient lit{brightened(m_gradient.from, m_brightness),
                                 brightened(m_gradient.to, m_brightness)};
        painter.fillRect(QRectF(0, 0, side, side), lit.over(QRectF(0, 0, side, side)));
    }
    QPainter painter(this);
    painter.drawImage(QPointF((width() - side) / 2.0, (height() - side) / 2.0), image);
}

} // namespace kestrelink
