#pragma once

#include "core/notch/NotchMetrics.h"

#include <QRectF>
#include <QString>

namespace kestrelink {

// The screen a surface opens on and the notch measured there. The screen is kept by name,
// frame and scale so that the value outlives the screen object: a panel whose screen went
// away notices it by the frame no longer being among the screens.
struct NotchGeometry {
    QString screenName;
    // In global desktop coordinates (Qt's: origin top-left, y down), in device-independent pixels.
    QRectF screenFrame;
    double backingScale = 1;
    NotchMetrics metrics;
    // The part of the screen that no desktop bar reserves (the desktop's work area), in the
    // same coordinates; empty when not known.
    QRectF workArea;

    // Where a panel hangs: from the top of the work area, so that a top bar is neither covered
    // nor pushes the panel down; the whole screen when the work area is not known.
    QRectF placementArea() const { return workArea.isEmpty() ? screenFrame : workArea; }
    // Whether a desktop bar reserves the top of the screen, so that panels hang below it.
    bool hangsBelowTopBar() const { return !workArea.isEmpty() && workArea.top() > screenFrame.top(); }
    // How far below the panel's top the content of a surface under the notch starts: below the
    // housing's band at the screen's edge; at the panel's top under a top bar, which already
    // stands where that band would be (a band there would be a second, empty bar).
    double belowNotchInset() const { return hangsBelowTopBar() ? 0 : metrics.notchHeight; }

    friend bool operator==(const NotchGeometry&, const NotchGeometry&) = default;
};

} // namespace kestrelink
