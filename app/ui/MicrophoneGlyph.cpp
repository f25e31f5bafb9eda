/*
 * Paints a frame, a filled capsule and a stroked holder with stem and foot, all in one colour and
 * in fixed design coordinates mapped onto the target rectangle. The painter's state is saved first
 * and restored last, so the caller's transform, pen and brush survive the call.
 */
#include "app/ui/MicrophoneGlyph.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

void drawMicrophoneGlyph(QPainter& painter, const QColor& color, const QRectF& rect, double widening)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(rect.topLeft());
    // Pen widths scale too: a rect 36 wide and high doubles the 1.35 frame line to 2.7.
    painter.scale(rect.width() / 18.0, rect.height() / 18.0);

    QPen pen(color);
    // A line grows by half its extra width on each side, hence the factor 2: a widening of 0.5
    // gives 2.35.
    pen.setWidthF(1.35 + 2 * widening);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(0.8, 0.8, 16.4, 16.4), 3.4, 3.4);

    // The capsule is filled, so its edge serves only to widen it. Without widening the pen is off,
    // as Qt draws a pen of width 0 as a one-pixel line.
    if (widening > 0) {
        QPen capsuleEdge(color);
        capsuleEdge.setWidthF(2 * widening);
        painter.setPen(capsuleEdge);
    } else {
        painter.setPen(Qt::NoPen);
    }
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(7.1, 3.7, 3.8, 6.2), 1.9, 1.9);

    QPen strokePen(color);
    strokePen.setWidthF(1.3 + 2 * widening);
    strokePen.setCapStyle(Qt::RoundCap);
    painter.setPen(strokePen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath holder(QPointF(5.2, 8.4));
    holder.cubicTo(QPointF(5.2, 10.7), QPointF(6.6, 12.0), QPointF(9.0, 12.0));
    holder.cubicTo(QPointF(11.4, 12.0), QPointF(12.8, 10.7), QPointF(12.8, 8.4));
    painter.drawPath(holder);
    painter.drawLine(QPointF(9.0, 12.0), QPointF(9.0, 14.3));
    painter.drawLine(QPointF(6.8, 14.3), QPointF(11.2, 14.3));
    painter.restore();
}

} // namespace kestrelink
