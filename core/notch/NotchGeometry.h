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

    friend bool operator==(const NotchGeometry&, const NotchGeometry&) = default;
};

} // namespace kestrelink
