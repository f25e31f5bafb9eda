#include "app/ui/FocusRing.h"

#include <QPainter>
#include <QPen>

#include <algorithm>

namespace kestrelink::FocusRing {

QColor color()
{
    // Light enough to stand out 3:1 from the faint frames and fills of the dark controls, dark
    // enough to stand out 3:1 from a white button.
    return {40, 145, 255};
}

void paint(QPainter& painter, const QRectF& bounds, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color(), width));
    painter.setBrush(Qt::NoBrush);
    // The pen straddles its path: half a width in, the whole ring falls inside the outline.
    const qreal inset = width / 2;
    painter.drawRoundedRect(bounds.adjusted(inset, inset, -inset, -inset), std::max<qreal>(0, radius - inset),
                            std::max<qreal>(0, radius - inset));
    painter.restore();
}

} // namespace kestrelink::FocusRing
