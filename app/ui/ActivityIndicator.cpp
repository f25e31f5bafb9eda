/*
 * Draws an open arc whose start angle a timer moves on. Showing and hiding the widget start and
 * stop the timer, so a hidden indicator causes no wakeups.
 */
#include "app/ui/ActivityIndicator.h"

#include "app/ui/SymbolIcon.h"

#include <QPainter>

namespace kestrelink {

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    m_timer.setInterval(50);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Steps of 30 degrees every 50 ms make a full turn in 12 steps, or 600 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void ActivityIndicator::showEvent(QShowEvent* event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void ActivityIndicator::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void ActivityIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(whiteAt(0.6), 1.6, Qt::SolidLine, Qt::RoundCap));
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    // drawArc counts in sixteenths of a degree, counterclockwise, so the negated angle turns the
    // arc clockwise; 270 degrees leave a quarter open.
    painter.drawArc(box, -m_angle * 16, 270 * 16);
}

} // namespace kestrelink
