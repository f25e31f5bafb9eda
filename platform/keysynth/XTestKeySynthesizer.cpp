#include "platform/keysynth/XTestKeySynthesizer.h"

#include "core/common/Logging.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>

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
    m_queries = XOpenDisplay(nullptr);
}

XTestKeySynthesizer::~XTestKeySynthesizer()
{
    if (m_queries)
        XCloseDisplay(m_queries);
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

bool XTestKeySynthesizer::strike(const Chord& chord, std::chrono::milliseconds hold)
{
    if (!m_display || !m_hasXTest)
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
    // The server waits `hold` before it takes the first release, and holds back the rest
    // until then; everything it needs is already in its hands. No round trip here: the
    // server answers this connection only once the wait is over.
    XTestFakeKeyEvent(m_display, codes.key, False, static_cast<unsigned long>(std::max<long long>(hold.count(), 0)));
    if (chord.shift)
        XTestFakeKeyEvent(m_display, codes.shift, False, CurrentTime);
    if (chord.control)
        XTestFakeKeyEvent(m_display, codes.control, False, CurrentTime);
    XFlush(m_display);
    return true;
}

bool XTestKeySynthesizer::keysHeld()
{
    if (!m_queries)
        return false;
    char keys[32] = {};
    XQueryKeymap(m_queries, keys);
    // Caps Lock and Num Lock count while they are down, like any key: what they lock is not
    // in the key map.
    for (char byte : keys) {
        if (byte != 0)
            return true;
    }
    return false;
}

} // namespace kestrelink::platform
