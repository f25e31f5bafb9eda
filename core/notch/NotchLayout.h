#pragma once

#include "core/notch/NotchContentPlacement.h"

#include <QRectF>
#include <QSizeF>

namespace kestrelink {

// The rectangles of the notch panel. Everything here is in the panel's own coordinates with the
// origin at its bottom-left corner and y growing upwards, so the top edge is at y = panel height;
// NotchPanelCoordinates turns them into window coordinates.
class NotchLayout {
public:
    static constexpr double panelHeight = 620;
    static constexpr double contentWidthCap = 640;
    // A hanging surface is wider than its content by its two flares.
    static constexpr double belowNotchExtraWidth = 32;
    static constexpr double notchCornerRadius = 10;
    static constexpr double belowNotchCornerRadius = 24;
    // Content heights closer than this to the last one are noise from the content's layout.
    static constexpr double contentHeightTolerance = 0.5;

    struct Band {
        QRectF band;
        QRectF leftWing;
        QRectF notch;
        QRectF rightWing;
    };

    static double cappedContentWidth(double requestedWidth);

    // The visible shape for a content of the given height, hanging from the panel's top edge.
    static QRectF contentFrame(QSizeF panel, NotchContentPlacement placement,
                               double activeContentWidth, double notchHeight,
                               double contentHeight);

    // The notch itself at the top edge: where every surface starts and ends.
    static QRectF notchRect(QSizeF panel, double notchWidth, double notchHeight);

    static double targetCornerRadius(NotchContentPlacement placement, double targetHeight);

    // The dictation band around the notch: the notch in the middle, a wing on each side.
    static Band bandLayout(double panelWidth, double panelHeight, double wingWidth,
                           double notchWidth, double notchHeight);

    // Whether a height reported by the content is worth reshaping the panel for.
    static bool isContentHeightChange(double height, double lastContentHeight);
};

} // namespace kestrelink
