#include "platform/session/UserActionTime.h"

#include "platform/session/DisplaySession.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

namespace kestrelink::platform {

void noteUserActionTime(quint32 serverTime)
{
    if (serverTime == 0 || currentDisplaySessionType() != DisplaySessionType::X11)
        return;
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!native || !screen)
        return;
    // The X11 platform's setters move its times forward only.
    using SetTime = void (*)(QScreen*, quint32);
    for (const char* resource : {"setapptime", "setappusertime"}) {
        // Handed out as a generic function pointer; void (*)() converts to any other type.
        auto generic = reinterpret_cast<void (*)()>(native->nativeResourceFunctionForScreen(resource));
        if (auto set = reinterpret_cast<SetTime>(generic))
            set(screen, serverTime);
    }
}

} // namespace kestrelink::platform
