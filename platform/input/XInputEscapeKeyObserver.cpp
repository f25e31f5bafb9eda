#include "platform/input/XInputEscapeKeyObserver.h"

#include "core/common/Logging.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace kestrelink::platform {

XInputEscapeKeyObserver::XInputEscapeKeyObserver(QObject* parent)
    : EscapeKeyObserver(parent)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        qCWarning(Logger::ui) << "Escape observer without an X display";
        return;
    }
    int event = 0, error = 0;
    int major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &m_opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        qCWarning(Logger::ui) << "Escape observer without XInput 2";
        XCloseDisplay(display);
        return;
    }
    m_display = display;
    m_escapeKeycode = XKeysymToKeycode(m_display, XK_Escape);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display),
                                                   QSocketNotifier::Read);
    m_notifier->setEnabled(false);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
}

XInputEscapeKeyObserver::~XInputEscapeKeyObserver()
{
    m_notifier.reset();
    if (m_display)
        XCloseDisplay(m_display);
}

void XInputEscapeKeyObserver::setActive(bool active)
{
    if (!m_display || active == m_active)
        return;
    m_active = active;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (active)
        XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(m_display, DefaultRootWindow(m_display), &mask, 1);
    XFlush(m_display);
    m_notifier->setEnabled(active);
    if (!active) {
        // Presses already queued belong to the watch that just ended.
        XSync(m_display, False);
        while (XPending(m_display) > 0) {
            XEvent discarded;
            XNextEvent(m_display, &discarded);
        }
    }
}

void XInputEscapeKeyObserver::readEvents()
{
    int escapes = 0;
    while (XPending(m_display) > 0) {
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
