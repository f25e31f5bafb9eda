#pragma once

#include <QPointF>
#include <QRectF>

namespace kestrelink {

// The one place where the panel's upward-growing geometry meets the window system's
// downward-growing one. Shapes are laid out with the origin at the panel's bottom-left corner
// (so "towards the top edge" is +y); windows and painters have it at the top-left.
class NotchPanelCoordinates {
public:
    // The panel's frame on the desktop: the full width of the area it is placed in, hanging
    // from that area's top edge.
    static QRectF panelFrame(const QRectF& area, double panelHeight);

    // A rectangle of the panel in window coordinates.
    static QRectF toWindow(const QRectF& panelRect, double panelHeight);

    // A point given in the own coordinates of the shape occupying `shapeFrame`, in window
    // coordinates.
    static QPointF toWindow(QPointF shapePoint, const QRectF& shapeFrame, double panelHeight);

    // A displacement (such as "7 points towards the top edge") in window coordinates.
    static QPointF offsetToWindow(QPointF panelOffset);
};

} // namespace kestrelink
