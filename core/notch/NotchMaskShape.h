#pragma once

#include "core/notch/NotchMaskPath.h"

#include <QRectF>

namespace kestrelink {

// The visible shape of the panel: where it sits (panel coordinates, y up) and its outline in
// its own coordinates.
struct NotchMaskShape {
    QRectF frame;
    NotchMaskPath path;

    friend bool operator==(const NotchMaskShape&, const NotchMaskShape&) = default;
};

} // namespace kestrelink
