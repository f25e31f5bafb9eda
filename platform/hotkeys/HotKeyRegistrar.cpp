/*
 * Maps a hot key error to a short fixed English phrase.
 */
#include "platform/hotkeys/HotKeyRegistrar.h"

namespace kestrelink::platform {

QString describe(HotKeyError error)
{
    switch (error) {
    case HotKeyError::noDisplay:
        return QStringLiteral("no X11 display");
    case HotKeyError::unknownKey:
        return QStringLiteral("key has no X keycode");
    case HotKeyError::heldByAnotherClient:
        return QStringLiteral("chord held by another program");
    case HotKeyError::alreadyRegistered:
        return QStringLiteral("chord already registered");
    case HotKeyError::connectionLost:
        return QStringLiteral("display connection lost");
    }
    // Reached only by a value that matches no enumerator, which gives a null string rather than
    // undefined behaviour.
    return {};
}

} // namespace kestrelink::platform
