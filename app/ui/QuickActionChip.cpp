/*
 * Draws a chip-shaped button and animates it between rest, hover and press. Pointer and button
 * events only set the targets of two animations; their steps ask for a repaint, and paintEvent
 * derives colours and scale from the current values. The size hint and the painted rectangle both
 * come from chipSize, so whatever paintEvent lays out inside the chip must be counted there too.
 */
#include "app/ui/QuickActionChip.h"

#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrelink {

namespace {

constexpr qreal horizontalPadding = 12;
constexpr qreal verticalPadding = 8;
constexpr qreal spacing = 6;
constexpr qreal cornerRadius = 8;
constexpr int badgeSide = 16;
constexpr int symbolSize = 11;

QFont labelFont() { return panelFont(12, QFont::Medium); }
QFont badgeFont() { return panelFont(9, QFont::Bold); }

// Channels outside 0 to 1 are clamped, so 1.3 becomes 1. The opacity is passed on as it is and
// must already lie in that range.
QColor tinted(const ButtonColor& color, double opacity)
{
    return QColor::fromRgbF(float(qBound(0.0, color.redF(), 1.0)), float(qBound(0.0, color.greenF(), 1.0)),
                            float(qBound(0.0, color.blueF(), 1.0)), float(opacity));
}

// Alpha is blended along with the colour channels: the neutral fill, going from 0.06 to 0.12, has
// 0.09 at t = 0.5. A glow starts from Qt::transparent, which is black, so it brightens while it
// fades in. Keep t within 0 to 1, or the channels can leave their range.
QColor mix(const QColor& from, const QColor& to, double t)
{
    const auto lerp = [t](float a, float b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

QuickActionChip::Look QuickActionChip::look(const ButtonColor& color, bool hovered)
{
    if (color.name == QLatin1String("Default")) {
        return hovered ? Look{whiteAt(1), whiteAt(0.12), whiteAt(0.15), Qt::transparent}
                       : Look{whiteAt(0.75), whiteAt(0.06), whiteAt(0.08), Qt::transparent};
    }
    return hovered ? Look{tinted(color, 1), tinted(color, 0.2), tinted(color, 0.4), tinted(color, 0.35)}
                   : Look{tinted(color, 0.85), tinted(color, 0.1), tinted(color, 0.2), Qt::transparent};
}

double QuickActionChip::scale(bool hovered, bool pressed)
{
    if (pressed)
        return 0.96;
    return hovered ? 1.03 : 1.0;
}

QuickActionChip::QuickActionChip(const QString& label, const QString& icon, const ButtonColor& color,
                                 std::optional<int> shortcutNumber, QWidget* parent)
    : QAbstractButton(parent)
    , m_label(label)
    , m_icon(icon)
    , m_color(color)
    , m_shortcutNumber(shortcutNumber)
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    FullAreaButtonStyle::apply(this);

    // A spring of response 0.25 s with a little overshoot for hovering; ease-out for presses.
    m_hoverAnimation.setDuration(300);
    QEasingCurve spring(QEasingCurve::OutBack);
    spring.setOvershoot(0.8);
    m_hoverAnimation.setEasingCurve(spring);
    // Equal ends keep an untouched chip at 0, which paintEvent reads before any animation has run.
    m_hoverAnimation.setStartValue(0.0);
    m_hoverAnimation.setEndValue(0.0);
    m_pressAnimation.setDuration(150);
    m_pressAnimation.setEasingCurve(QEasingCurve::OutCubic);
    m_pressAnimation.setStartValue(0.0);
    m_pressAnimation.setEndValue(0.0);
    connect(&m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&m_pressAnimation, &QVariantAnimation::valueChanged, this, [this] { update(); });
    const auto animatePress = [this](bool down) {
        m_pressAnimation.stop();
        // Starts from wherever the last run had got to, so a quick release does not jump: let go
        // at 0.6, the value eases from 0.6 to 0.
        m_pressAnimation.setStartValue(m_pressAnimation.currentValue().toDouble());
        m_pressAnimation.setEndValue(down ? 1.0 : 0.0);
        m_pressAnimation.start();
    };
    connect(this, &QAbstractButton::pressed, this, [animatePress] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [animatePress] { animatePress(false); });
}

// For changes that can alter the chip's size: the layout has to ask for the size hint again, and
// the repaint is needed even if the widget keeps its size.
void QuickActionChip::contentChanged()
{
    updateGeometry();
    update();
}

void QuickActionChip::setLabel(const QString& label)
{
    if (label == m_label)
        return;
    m_label = label;
    setAccessibleName(label);
    contentChanged();
}

void QuickActionChip::setIcon(const QString& icon)
{
    if (icon == m_icon)
        return;
    m_icon = icon;
    // The symbol takes the same square whichever icon it is, so a repaint is enough.
    update();
}

void QuickActionChip::setButtonColor(const ButtonColor& color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void QuickActionChip::setShortcutNumber(std::optional<int> number)
{
    if (number == m_shortcutNumber)
        return;
    m_shortcutNumber = number;
    contentChanged();
}

QString QuickActionChip::badgeText() const
{
    return m_shortcutNumber ? QString::number(*m_shortcutNumber) : QString();
}

// A label 60 wide gives 11 + 6 + 60 + 24 = 101, and a badge adds 22 to make 123. The tallest part
// sets the height: with text 15 high, 31 without a badge and 32 with one.
QSizeF QuickActionChip::chipSize() const
{
    const QFontMetricsF metrics(labelFont());
    qreal width = symbolSize + spacing + metrics.horizontalAdvance(m_label);
    if (m_shortcutNumber)
        width += badgeSide + spacing;
    const qreal content = std::max({metrics.height(), qreal(symbolSize), m_shortcutNumber ? qreal(badgeSide) : 0.0});
    return {width + 2 * horizontalPadding, content + 2 * verticalPadding};
}

// Centred, so a widget larger than its hint gets the extra room evenly around the chip.
QRectF QuickActionChip::chipRect() const
{
    const QSizeF size = chipSize();
    return {(width() - size.width()) / 2, (height() - size.height()) / 2, size.width(), size.height()};
}

QSize QuickActionChip::sizeHint() const
{
    const QSizeF size = chipSize();
    // Rounded up so that the chip never loses a fraction of a pixel: 100.4 wide becomes 101, then
    // 117 with the glow's room on both sides.
    return QSize(qCeil(size.width()), qCeil(size.height())) + QSize(2 * shadowRadius, 2 * shadowRadius);
}

void QuickActionChip::setHovered(bool hovered)
{
    // A repeated state must not restart the animation.
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_hoverAnimation.stop();
    m_hoverAnimation.setStartValue(m_hoverAnimation.currentValue().toDouble());
    m_hoverAnimation.setEndValue(hovered ? 1.0 : 0.0);
    m_hoverAnimation.start();
}

void QuickActionChip::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    setHovered(true);
}

void QuickActionChip::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    setHovered(false);
}

void QuickActionChip::paintEvent(QPaintEvent*)
{
    const double hover = m_hoverAnimation.currentValue().toDouble();
    const double press = qBound(0.0, m_pressAnimation.currentValue().toDouble(), 1.0);
    // The spring may pass 1. The scale below uses the raw value to show that overshoot, while the
    // colours need the clamped one.
    const double colorHover = qBound(0.0, hover, 1.0);
    const Look rest = look(m_color, false);
    const Look hovered = look(m_color, true);
    const Look now{mix(rest.text, hovered.text, colorHover), mix(rest.fill, hovered.fill, colorHover),
                   mix(rest.border, hovered.border, colorHover), mix(rest.shadow, hovered.shadow, colorHover)};
    const double hoverScale = 1.0 + (scale(true, false) - 1.0) * hover;
    // Press blends from the hovered scale towards 0.96, so a full press ends there whether hovered
    // or not. Hovered and half pressed gives 1.03 - 0.07 * 0.5 = 0.995.
    const double factor = hoverScale + (scale(false, true) - hoverScale) * press;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF chip = chipRect();
    // Moving the centre to the origin and back makes the chip scale about its middle instead of
    // the widget's corner.
    painter.translate(chip.center());
    painter.scale(factor, factor);
    painter.translate(-chip.center());

    if (now.shadow.alphaF() > 0) {
        // A soft glow: rings fading out over the shadow radius.
        for (int ring = shadowRadius; ring >= 1; --ring) {
            QColor color = now.shadow;
            // The rings are filled shapes that overlap, so their opacity adds up towards the chip.
            // For a shadow alpha of 0.35, ring 8 adds about 0.013 and ring 1 about 0.104.
            color.setAlphaF(float(now.shadow.alphaF() * (1.0 - qreal(ring) / (shadowRadius + 1)) / 3.0));
            QPainterPath glow;
            glow.addRoundedRect(chip.adjusted(-ring, -ring, ring, ring), cornerRadius + ring, cornerRadius + ring);
            painter.fillPath(glow, color);
        }
    }

    QPainterPath shape;
    shape.addRoundedRect(chip, cornerRadius, cornerRadius);
    painter.fillPath(shape, now.fill);
    QPainterPath edge;
    // Half a pixel inwards, so that the one-pixel stroke lies within the chip's edge instead of
    // straddling it.
    edge.addRoundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    painter.strokePath(edge, QPen(now.border, 1));

    qreal x = chip.left() + horizontalPadding;
    const qreal centre = chip.center().y();
    if (m_shortcutNumber) {
        const QRectF badge(x, centre - badgeSide / 2.0, badgeSide, badgeSide);
        QPainterPath badgeShape;
        badgeShape.addRoundedRect(badge, 4, 4);
        painter.fillPath(badgeShape, whiteAt(0.12 + 0.08 * colorHover));
        painter.setFont(badgeFont());
        painter.setPen(now.text);
        painter.drawText(badge, Qt::AlignCenter, badgeText());
        // These steps must match the widths added in chipSize, or the label no longer fits.
        x += badgeSide + spacing;
    }
    // The colour is part of the pixmap, so one is requested at each paint with the blended text
    // colour.
    painter.drawPixmap(QPointF(x, centre - symbolSize / 2.0),
                       SymbolIcon::pixmap(m_icon, symbolSize, now.text, devicePixelRatioF()));
    x += symbolSize + spacing;
    painter.setFont(labelFont());
    painter.setPen(now.text);
    // What remains is the label's own width, and the extra 1 leaves slack for rounding.
    painter.drawText(QRectF(x, chip.top(), chip.right() - horizontalPadding - x + 1, chip.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

} // namespace kestrelink
