/*
 * Draws a capsule button whose look is worked out afresh at each paint from the style and the
 * enabled, hovered and pressed states. Entering and leaving set the hover flag and ask for a
 * repaint; paintEvent() then puts together what the colour, opacity and brightness methods return.
 */
#include "app/ui/IslandButton.h"

#include "app/ui/FocusRing.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/AccentGradient.h"
#include "app/ui/SymbolIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

IslandButton::IslandButton(Style style, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_style(style)
{
    setText(title);
    setFont(panelFont(12, style == Style::prominent ? QFont::DemiBold : QFont::Medium));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Leaves 12 pixels at each side of the text and 6 above and below; the fixed size policy makes
// this the size in a layout.
QSize IslandButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 12};
}

QColor IslandButton::labelColor() const
{
    if (m_style == Style::prominent)
        return Qt::black;
    return whiteAt(isEnabled() ? 0.85 : 0.35);
}

QColor IslandButton::backgroundColor() const
{
    return whiteAt(m_hovered && isEnabled() ? 0.14 : 0.08);
}

// A disabled prominent button fades as a whole, since its label stays black; a disabled quiet one
// fades only its label, in labelColor().
double IslandButton::contentOpacity() const
{
    if (m_style == Style::prominent && !isEnabled())
        return 0.4;
    return isDown() ? 0.8 : 1.0;
}

double IslandButton::brightness() const
{
    return m_style == Style::prominent && m_hovered && isEnabled() ? 0.1 : 0.0;
}

void IslandButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IslandButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void IslandButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(contentOpacity());
    const QRectF frame(rect());
    QPainterPath capsule;
    capsule.addRoundedRect(frame, frame.height() / 2, frame.height() / 2);
    if (m_style == Style::prominent) {
        const double lift = brightness();
        const auto grey = [lift](double level) {
            // The cap matters on hover: 0.92 + 0.1 would be 1.02 and becomes 1.0, while 0.76 rises
            // to 0.86.
            const float value = float(qMin(1.0, level + lift));
            return QColor::fromRgbF(value, value, value);
        };
        painter.fillPath(capsule, AccentGradient{grey(0.92), grey(0.76)}.over(frame));
    } else {
        painter.fillPath(capsule, backgroundColor());
    }
    painter.setPen(labelColor());
    painter.setFont(font());
    painter.drawText(frame, Qt::AlignCenter, text());
    if (hasFocus() && isEnabled()) {
        // Back to full opacity, so the ring does not fade to 0.8 with the content while the button
        // is pressed.
        painter.setOpacity(1);
        FocusRing::paint(painter, frame, frame.height() / 2,
                         m_style == Style::prominent ? FocusRing::Surface::light : FocusRing::Surface::dark);
    }
}

} // namespace kestrelink
