#include "app/ui/FocusRing.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace kestrelink::FocusRing {

QColor color(Surface surface)
{
    // Over the dark windows the blue is light enough to stand out from the faint frames; a
    // white button needs a deeper one.
    return surface == Surface::light ? QColor(10, 110, 230) : QColor(40, 145, 255);
}

void paint(QPainter& painter, const QRectF& bounds, qreal radius, Surface surface)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(surface), width));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles its path: half a width in, the whole ring falls inside the outline.
    const qreal inset = width / 2;
    const qreal inner = std::max<qreal>(0, radius - inset);
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), inner, inner);
    painter.restore();
}

} // namespace kestrelink::FocusRing
