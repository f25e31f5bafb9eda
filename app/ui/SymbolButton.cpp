/*
 * Draws a clickable symbol, tinted with one colour or filled with a gradient, and a ring over it
 * while it has the focus. The setters store what to draw and request a repaint, and paintEvent
 * chooses between the two fills.
 */
#include "app/ui/SymbolButton.h"

#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/SymbolIcon.h"

#include <QPainter>

namespace kestrelink {

SymbolButton::SymbolButton(const QString& symbol, int size, QColor color, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_size(size), m_color(color)
{
    setFixedSize(sizeHint());
    // Reached with Tab and pressed with Space; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    FullAreaButtonStyle::apply(this);
}

void SymbolButton::setSymbol(const QString& symbol, QColor color)
{
    if (symbol == m_symbol && color == m_color)
        return;
    m_symbol = symbol;
    m_color = color;
    update();
}

void SymbolButton::setGradient(const AccentGradient& gradient)
{
    // From here on the gradient takes precedence in painting: a later setSymbol changes the shape,
    // while its colour is stored but not drawn.
    m_gradient = gradient;
    update();
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The button is 2 px larger than the symbol, which leaves a margin of 1 px on each side.
    const QPointF origin((width() - m_size) / 2.0, (height() - m_size) / 2.0);
    if (m_gradient) {
        QImage image = SymbolIcon::mask(m_symbol, m_size, devicePixelRatioF());
        QPainter fill(&image);
        // SourceIn keeps the mask's alpha and replaces its colour.
        fill.setCompositionMode(QPainter::CompositionMode_SourceIn);
        fill.fillRect(QRectF(0, 0, m_size, m_size), m_gradient->over(QRectF(0, 0, m_size, m_size)));
        fill.end();
        painter.drawImage(origin, image);
    } else {
        painter.drawPixmap(origin, SymbolIcon::pixmap(m_symbol, m_size, m_color, devicePixelRatioF()));
    }
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), qMin(width(), height()) / 4.0);
}

} // namespace kestrelink
