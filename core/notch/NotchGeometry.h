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

    friend bool operator==(const NotchGeometry&, const NotchGeometry&) = default;
};

} // namespace kestrelink
