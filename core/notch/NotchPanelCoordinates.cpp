/*
 * Converts between y-up panel geometry and y-down window geometry by subtracting from the panel
 * height.
 */
#include "core/notch/NotchPanelCoordinates.h"

namespace kestrelink {

QRectF NotchPanelCoordinates::panelFrame(const QRectF& area, double panelHeight)
{
    return {area.x(), area.y(), area.width(), panelHeight};
}

QRectF NotchPanelCoordinates::toWindow(const QRectF& panelRect, double panelHeight)
{
    // The rectangle's upper edge becomes its window y: in a 620 high panel, y 388 with height 232
    // maps to 0.
    return {panelRect.x(), panelHeight - panelRect.y() - panelRect.height(), panelRect.width(),
            panelRect.height()};
}

QPointF NotchPanelCoordinates::toWindow(QPointF shapePoint, const QRectF& shapeFrame,
                                        double panelHeight)
{
    return {shapeFrame.x() + shapePoint.x(), panelHeight - (shapeFrame.y() + shapePoint.y())};
}

QPointF NotchPanelCoordinates::offsetToWindow(QPointF panelOffset)
{
    // A displacement has no origin, so just its sign flips.
    return {panelOffset.x(), -panelOffset.y()};
}

} // namespace kestrelink
