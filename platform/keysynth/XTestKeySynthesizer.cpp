#include "platform/keysynth/XTestKeySynthesizer.h"

#include "core/common/Logging.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrelink::platform {

XTestKeySynthesizer::XTestKeySynthesizer() = default;

XTestKeySynthesizer::~XTestKeySynthesizer()
{
    if (m_display)
        XCloseDisplay(m_display);
}

bool XTestKeySynthesizer::ensureConnection()
{
    // Opened at the first stroke rather than at start: the idle tray program, which may never
    // paste, keeps no connection (and keyboard map) for it.
    if (m_tried)
        return m_display != nullptr;
    m_tried = true;
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    m_hasXTest = XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor);
    if (m_hasXTest) {
        // Synthetic events must not be dropped while another client holds a server grab.
        XTestGrabControl(m_display, True);
    }
    return true;
}

XTestKeySynthesizer::Keycodes XTestKeySynthesizer::keycodesFor(const Chord& chord) const
{
    Keycodes codes;
    codes.control = chord.control ? XKeysymToKeycode(m_display, XK_Control_L) : 0;
    codes.shift = chord.shift ? XKeysymToKeycode(m_display, XK_Shift_L) : 0;
    codes.key = XKeysymToKeycode(m_display, chord.key == Key::C ? XK_c : XK_v);
    return codes;
}

bool XTestKeySynthesizer::strike(const Chord& chord)
{
    if (!ensureConnection() || !m_hasXTest)
        return false;
    const Keycodes codes = keycodesFor(chord);
    if (codes.key == 0 || (chord.control && codes.control == 0)
        || (chord.shift && codes.shift == 0))
        return false;
    if (chord.control)
        XTestFakeKeyEvent(m_display, codes.control, True, CurrentTime);
    if (chord.shift)
        XTestFakeKeyEvent(m_display, codes.shift, True, CurrentTime);
    XTestFakeKeyEvent(m_display, codes.key, True, CurrentTime);
    XTestFakeKeyEvent(m_display, codes.key, False, CurrentTime);
    if (chord.shift)
        XTestFakeKeyEvent(m_display, codes.shift, False, CurrentTime);
    if (chord.control)
        XTestFakeKeyEvent(m_display, codes.control, False, CurrentTime);
    // One round trip: all six are in the server's hands, and done, when this returns.
    XSync(m_display, False);
    return true;
}

bool XTestKeySynthesizer::keysHeld()
{
    if (!ensureConnection())
        return false;
    char keys[32] = {};
    XQueryKeymap(m_display, keys);
    // Caps Lock and Num Lock count while they are down, like any key: what they lock is not
    // in the key map.
    for (char byte : keys) {
        if (byte != 0)
            return true;
    }
    return false;
}

} // namespace kestrelink::platform
