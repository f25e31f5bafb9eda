#pragma once

#include "platform/screengrab/ScreenGrabber.h"

namespace kestrelink::platform {

// Screen pictures from the X server's root window, and window frames from the window
// manager's EWMH stacking list with its _NET_FRAME_EXTENTS. X11 lets every client read
// the screen, so no permission is involved.
class X11ScreenGrabber final : public ScreenGrabber {
public:
    std::expected<QList<GrabbedScreen>, ScreenGrabError> grabScreens() override;
    QList<QRect> windowFrames() override;
};

} // namespace kestrelink::platform
