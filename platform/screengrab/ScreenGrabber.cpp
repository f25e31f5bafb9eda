/*
 * Puts grab errors into words for the log and hands out the X11 grabber behind the abstract
 * interface. Creation checks nothing about the session; an unsuitable one shows up when
 * grabScreens() is called.
 */
#include "platform/screengrab/ScreenGrabber.h"

#include "platform/screengrab/X11ScreenGrabber.h"

namespace kestrelink::platform {

QString describe(ScreenGrabError error)
{
    switch (error) {
    case ScreenGrabError::noScreens:
        return QStringLiteral("no screen to grab");
    case ScreenGrabError::grabFailed:
        return QStringLiteral("the X server returned no picture of the screen");
    case ScreenGrabError::notX11Session:
        return QStringLiteral("the session is not an X11 session");
    }
    return QStringLiteral("unknown screen grab error");
}

std::shared_ptr<ScreenGrabber> makeScreenGrabber()
{
    return std::make_shared<X11ScreenGrabber>();
}

} // namespace kestrelink::platform
