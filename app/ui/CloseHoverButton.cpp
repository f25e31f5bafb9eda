/*
 * Paints a close symbol whose strength follows the pointer and runs the given action on a click.
 * The enter and leave events set m_hovered and ask for a repaint, and symbolColor() turns that
 * flag into the colour the paint uses.
 */
#include "app/ui/CloseHoverButton.h"

#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/SymbolIcon.h"

#include <QPainter>

namespace kestrelink {

CloseHoverButton::CloseHoverButton(std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent)
{
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Close"));
    FullAreaButtonStyle::apply(this);
    // The action lives in the connection and goes with the button; an empty one is allowed and
    // makes the click do nothing.
    connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
}

QColor CloseHoverButton::symbolColor() const
{
    return whiteAt(m_hovered ? 0.7 : 0.3);
}

void CloseHoverButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CloseHoverButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CloseHoverButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const int side = 16;
    // Centred in the button: at 18 by 18 the 16 wide symbol has a margin of 1 on each side.
    painter.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0),
                       SymbolIcon::pixmap(QStringLiteral("xmark.circle.fill"), side, symbolColor(),
                                          devicePixelRatioF()));
    // Half the shorter side as the radius makes the ring a circle, 9 for the 18 wide button.
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), qMin(width(), height()) / 2.0);
}

} // namespace kestrelink
