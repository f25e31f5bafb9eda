#include "platform/keysynth/XTestKeySynthesizer.h"

#include "core/common/Logging.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace kestrelink::platform {

XTestKeySynthesizer::XTestKeySynthesizer()
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
        return;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    m_hasXTest = XTestQueryExtension(m_display, &eventBase, &errorBase, &major, &minor);
    if (m_hasXTest) {
        // Synthetic events must not be dropped while another client holds a server grab.
        XTestGrabControl(m_display, True);
    }
}

XTestKeySynthesizer::~XTestKeySynthesizer()
{
    if (m_display)
        XCloseDisplay(m_display);
}

XTestKeySynthesizer::Keycodes XTestKeySynthesizer::keycodesFor(const Chord& chord) const
{
    Keycodes codes;
    codes.control = chord.control ? XKeysymToKeycode(m_display, XK_Control_L) : 0;
    codes.shift = chord.shift ? XKeysymToKeycode(m_display, XK_Shift_L) : 0;
    codes.key = XKeysymToKeycode(m_display, chord.key == Key::C ? XK_c : XK_v);
    return codes;
}

void XTestKeySynthesizer::sendKey(unsigned keycode, bool down)
{
    XTestFakeKeyEvent(m_display, keycode, down ? True : False, CurrentTime);
    XSync(m_display, False);
}

bool XTestKeySynthesizer::press(const Chord& chord)
{
    if (!m_display || !m_hasXTest)
        return false;
    const Keycodes codes = keycodesFor(chord);
    if (codes.key == 0 || (chord.control && codes.control == 0)
        || (chord.shift && codes.shift == 0))
        return false;
    if (chord.control)
        sendKey(codes.control, true);
    if (chord.shift)
        sendKey(codes.shift, true);
    sendKey(codes.key, true);
    return true;
}

void XTestKeySynthesizer::release(const Chord& chord)
{
    if (!m_display || !m_hasXTest)
        return;
    const Keycodes codes = keycodesFor(chord);
    if (codes.key != 0)
        sendKey(codes.key, false);
    if (chord.shift && codes.shift != 0)
        sendKey(codes.shift, false);
    if (chord.control && codes.control != 0)
        sendKey(codes.control, false);
}

bool XTestKeySynthesizer::keysHeld()
{
    if (!m_display)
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
