/*
 * Asks the X server whether a chord is taken by grabbing it on the root window and reading the
 * errors that come back. The Num Lock bit is looked up first, since the grabs must cover the lock
 * states. The grabs use the toolkit's connection, so a chord that X11HotKeyRegistrar holds over
 * its own connection also counts as held.
 */
#include "platform/hotkeys/X11ChordProbe.h"

#include "platform/hotkeys/KeyCodeMap.h"

#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

namespace kestrelink::platform {

quint16 x11NumLockMask(Display* display)
{
    quint16 mask = 0;
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(display);
    // Unused slots of the map hold 0, so without a Num Lock keycode the search would match an
    // empty slot.
    if (map && numLock != 0) {
        for (int modifier = 0; modifier < 8 && mask == 0; ++modifier) {
            for (int slot = 0; slot < map->max_keypermod; ++slot) {
                if (map->modifiermap[modifier * map->max_keypermod + slot] == numLock) {
                    // The row is the bit number: a match in row 4 gives 1 << 4 = 16, which is
                    // Mod2.
                    mask = static_cast<quint16>(1 << modifier);
                    break;
                }
            }
        }
    }
    if (map)
        XFreeModifiermap(map);
    return mask != 0 ? mask : XModifier::mod2;
}

std::optional<bool> chordHeldByAnotherClient(Shortcut shortcut)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    const std::optional<quint8> keycode = xKeycodeForKeyCode(shortcut.keyCode);
    if (!connection || !display || !keycode)
        return std::nullopt;
    const xcb_window_t root = static_cast<xcb_window_t>(DefaultRootWindow(display));
    const quint16 modifiers = xModifiersForCarbon(shortcut.modifiers);
    const quint16 numLock = x11NumLockMask(display);
    const std::array<quint16, 4> variants{0, XModifier::lock, numLock, quint16(XModifier::lock | numLock)};

    std::array<xcb_void_cookie_t, 4> cookies{};
    // A grab matches the exact modifier state, so each lock combination needs its own. All are
    // sent before the first answer is awaited.
    for (size_t i = 0; i < variants.size(); ++i) {
        cookies[i] = xcb_grab_key_checked(connection, 1, root, quint16(modifiers | variants[i]), *keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    bool held = false;
    for (size_t i = 0; i < cookies.size(); ++i) {
        xcb_generic_error_t* error = xcb_request_check(connection, cookies[i]);
        // Only an access error means another client's grab; other errors leave the answer
        // unchanged.
        if (error && error->error_code == XCB_ACCESS)
            held = true;
        std::free(error);
    }
    // Letting go of a variant another client holds does nothing to its grab.
    for (const quint16 variant : variants)
        xcb_ungrab_key(connection, *keycode, root, quint16(modifiers | variant));
    // The ungrabs wait in the output buffer until flushed, and until then the chord stays grabbed
    // here.
    xcb_flush(connection);
    return held;
}

void flushToolkitRequests()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (xcb_connection_t* connection = x11 ? x11->connection() : nullptr)
        xcb_flush(connection);
}

} // namespace kestrelink::platform
