#pragma once

#include "core/notch/NotchGeometry.h"

#include <optional>

class QScreen;

namespace kestrelink {

// Measures the notch of the desktop's screens. Linux screens have no camera housing, so every
// screen gets the housing-sized shape: 180 points wide and as tall as the desktop's top bar,
// at least 22 points.
class NotchScreenMetrics {
public:
    // The given screen, else the primary one, else the first; nothing without any screen.
    static std::optional<NotchGeometry> geometry(QScreen* screen = nullptr);

    // The screen under the pointer, else as geometry() without a screen.
    static std::optional<NotchGeometry> underMouse();
};

} // namespace kestrelink
