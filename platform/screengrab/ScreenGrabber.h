#pragma once

#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>

#include <expected>
#include <memory>

namespace kestrelink::platform {

// The picture of one screen at the moment of the grab, at the screen's full pixel
// resolution (the image carries the screen's device pixel ratio).
struct GrabbedScreen {
    QPointer<QScreen> screen;
    // Where the screen lies on the desktop, in Qt's device-independent coordinates.
    QRect geometry;
    QImage image;
};

enum class ScreenGrabError { noScreens, grabFailed, notX11Session };

// A short English description for the log.
QString describe(ScreenGrabError error);

// Reads what the screens show and where the top-level windows are, for the region picker.
// Used on the UI thread only.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // Every screen, once, as it looks now.
    virtual std::expected<QList<GrabbedScreen>, ScreenGrabError> grabScreens() = 0;

    // The outer frames (decorations included) of the visible top-level windows, topmost
    // first, in Qt's device-independent desktop coordinates. Empty when the window
    // manager does not publish its window list.
    virtual QList<QRect> windowFrames() = 0;
};

// The grabber of the running session (X11); on other sessions every grab fails with
// `notX11Session`.
std::shared_ptr<ScreenGrabber> makeScreenGrabber();

} // namespace kestrelink::platform
