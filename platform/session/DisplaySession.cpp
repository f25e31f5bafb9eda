#include "platform/session/DisplaySession.h"

#include <QGuiApplication>

namespace kestrelink::platform {

DisplaySessionType currentDisplaySessionType()
{
    // Qt knows what it connected to; XWayland clients count as X11 because the X11
    // facilities work for them, within what the compositor allows.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb"))
        return DisplaySessionType::X11;
    if (platform.startsWith(QLatin1String("wayland")))
        return DisplaySessionType::Wayland;
    return DisplaySessionType::None;
}

} // namespace kestrelink::platform
