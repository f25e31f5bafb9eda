#include "app/ui/RoundedBox.h"

#include "app/ui/FocusRing.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

RoundedBox::RoundedBox(QColor fill, qreal radius, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_radius(radius)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

void RoundedBox::setFill(const QColor& fill)
{
    if (fill == m_fill)
        return;
    m_fill = fill;
    update();
}

void RoundedBox::setOutline(const QColor& from, const QColor& to)
{
    const auto next = std::make_pair(from, to);
    if (m_outline == next)
        return;
    m_outline = next;
    update();
}

void RoundedBox::setFocusRing(bool shown)
{
    if (shown == m_focusRing)
        return;
    m_focusRing = shown;
    update();
}

void RoundedBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The outline follows the size: a box that keeps its drawing when it grows (a clear one
    // that only holds its children) must still draw a visible one again whole.
    if (drawsAnything() && testAttribute(Qt::WA_StaticContents))
        update();
}

void RoundedBox::paintEvent(QPaintEvent*)
{
    // A clear box draws nothing: an answer's is as high as the answer, and filling its
    // rounded outline with no colour would still trace it whole at every frame it grows in.
    if (!drawsAnything())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, m_radius, m_radius);
    painter.fillPath(path, m_fill);
    if (m_outline) {
        QLinearGradient gradient(frame.topLeft(), frame.bottomRight());
        gradient.setColorAt(0, m_outline->first);
        gradient.setColorAt(1, m_outline->second);
        painter.setPen(QPen(QBrush(gradient), 1));
        painter.drawPath(path);
    }
    if (m_focusRing)
        FocusRing::paint(painter, QRectF(rect()), m_radius);
}

} // namespace kestrelink
