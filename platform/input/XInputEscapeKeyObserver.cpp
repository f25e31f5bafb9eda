#include "platform/input/XInputEscapeKeyObserver.h"

#include "core/common/Logging.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace kestrelink::platform {

namespace {

// A connection of its own with XInput 2, or none; `opcode` is the extension's.
Display* openWithXInput(int& opcode)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        qCWarning(Logger::ui) << "Escape observer without an X display";
        return nullptr;
    }
    int event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        qCWarning(Logger::ui) << "Escape observer without XInput 2";
        XCloseDisplay(display);
        return nullptr;
    }
    return display;
}

} // namespace

XInputEscapeKeyObserver::XInputEscapeKeyObserver(QObject* parent)
    : EscapeKeyObserver(parent)
{
    // The watch's own connection, with the keyboard map it loads, is open only while a watch
    // runs: the idle tray program keeps none. Whether the display can be watched is asked once.
    int opcode = 0;
    if (Display* probe = openWithXInput(opcode)) {
        m_available = true;
        XCloseDisplay(probe);
    }
}

XInputEscapeKeyObserver::~XInputEscapeKeyObserver()
{
    closeConnection();
}

void XInputEscapeKeyObserver::setActive(bool active)
{
    if (!m_available || active == m_active)
        return;
    if (!active) {
        m_active = false;
        // Presses still queued belong to the watch that just ended; they go with the connection.
        closeConnection();
        return;
    }
    m_display = openWithXInput(m_opcode);
    if (!m_display)
        return;
    m_active = true;
    m_escapeKeycode = XKeysymToKeycode(m_display, XK_Escape);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    XFlush(m_display);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(); });
}

void XInputEscapeKeyObserver::closeConnection()
{
    if (m_notifier) {
        // A receiver of escapePressed may end the watch from inside the notifier's own signal.
        m_notifier->setEnabled(false);
        m_notifier->deleteLater();
        m_notifier = nullptr;
    }
    if (m_display) {
        XCloseDisplay(m_display);
        m_display = nullptr;
    }
}

void XInputEscapeKeyObserver::readEvents()
{
    int escapes = 0;
    while (m_display && XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_opcode ||
            !XGetEventData(m_display, cookie))
            continue;
        if (cookie->evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
            if (static_cast<unsigned int>(raw->detail) == m_escapeKeycode)
                ++escapes;
        }
        XFreeEventData(m_display, cookie);
    }
    // Signals go out after the queue is drained: a receiver may switch the watch off.
    for (int i = 0; i < escapes && m_active; ++i)
        Q_EMIT escapePressed();
}

} // namespace kestrelink::platform
