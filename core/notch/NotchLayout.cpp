/*
 * Pure geometry without stored state: each function works from its arguments and the class
 * constants. Rectangles are centred by halving the leftover width, and they hang from the top edge
 * because their y is the panel height minus their own height. contentFrame and bandLayout clamp to
 * the panel size; notchRect does not, so a notch wider than the panel gets a negative x.
 */
#include "core/notch/NotchLayout.h"

#include <algorithm>
#include <cmath>

namespace kestrelink {

double NotchLayout::cappedContentWidth(double requestedWidth)
{
    return std::min(requestedWidth, contentWidthCap);
}

QRectF NotchLayout::contentFrame(QSizeF panel, NotchContentPlacement placement,
                                 double activeContentWidth, double notchHeight,
                                 double contentHeight)
{
    const double panelWidth = panel.width();
    const double panelHeight = panel.height();
    double width = 0;
    double height = 0;
    if (placement == NotchContentPlacement::notchBand) {
        width = std::min(panelWidth, activeContentWidth);
        height = notchHeight;
    } else {
        width = std::min(panelWidth, activeContentWidth + belowNotchExtraWidth);
        // The max keeps the frame at least as tall as the notch if contentHeight is negative. In a
        // 1000 by 620 panel, content 400 wide and 200 high below a 32 high notch gives a 432 by
        // 232 frame at x 284, y 388.
        height = std::max(notchHeight, notchHeight + contentHeight);
    }
    height = std::min(panelHeight, height);
    return {(panelWidth - width) / 2, panelHeight - height, width, height};
}

QRectF NotchLayout::notchRect(QSizeF panel, double notchWidth, double notchHeight)
{
    return {(panel.width() - notchWidth) / 2, panel.height() - notchHeight, notchWidth,
            notchHeight};
}

double NotchLayout::targetCornerRadius(NotchContentPlacement placement, double targetHeight)
{
    // Half the height is the largest radius that fits: a 16 high band gets 8, a 22 high one gets
    // 10.
    if (placement == NotchContentPlacement::notchBand)
        return std::min(targetHeight / 2, notchCornerRadius);
    return belowNotchCornerRadius;
}

NotchLayout::Band NotchLayout::bandLayout(double panelWidth, double panelHeight,
                                          double wingWidth, double notchWidth,
                                          double notchHeight)
{
    const double side = std::max(wingWidth, 0.0);
    const double bandWidth = std::min(notchWidth + 2 * side, panelWidth);
    const double bandHeight = std::min(panelHeight, notchHeight);
    Band layout;
    layout.band = QRectF((panelWidth - bandWidth) / 2, panelHeight - bandHeight, bandWidth,
                         bandHeight);
    // The notch keeps its width and the wings share what is left. With wings of 60 and a notch of
    // 180 the band is 300 wide; a 240 wide panel cuts it to 240, which leaves 30 for each wing.
    const double innerWidth = std::min(bandWidth, notchWidth);
    const double wing = std::max((bandWidth - innerWidth) / 2, 0.0);
    layout.leftWing = QRectF(layout.band.left(), layout.band.y(), wing, bandHeight);
    layout.notch = QRectF(layout.leftWing.right(), layout.band.y(), innerWidth, bandHeight);
    layout.rightWing = QRectF(layout.notch.right(), layout.band.y(), wing, bandHeight);
    return layout;
}

bool NotchLayout::isContentHeightChange(double height, double lastContentHeight)
{
    // Infinity has to be rejected here, because its difference from the last height would pass the
    // tolerance test below.
    if (!std::isfinite(height) || height <= 0)
        return false;
    return std::abs(height - lastContentHeight) > contentHeightTolerance;
}

} // namespace kestrelink
