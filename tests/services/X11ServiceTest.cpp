#include "tests/support/TestHelpers.h"

#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <unistd.h>

using namespace kestrelink::test;

namespace {

// Reads one 32-bit-format property of `window` (CARDINAL or WINDOW).
std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name,
                                              Atom type)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, name, False);
    if (XGetWindowProperty(display, window, property, 0, 1, False, type, &actualType,
                           &actualFormat, &items, &remaining, &data) != Success || !data)
        return std::nullopt;
    std::optional<unsigned long> value;
    if (items == 1 && actualFormat == 32)
        value = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return value;
}

// Asks the window manager to activate `window` the way a task bar does, which a window
// manager grants even when it would refuse an application's own request.
void requestActivation(Display* display, Window root, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2; // source: a pager
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

} // namespace

TEST(X11Service, MappedWindowBecomesActiveWithItsPidReadableThroughEwmh)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "no X display";
    const Window root = DefaultRootWindow(display);

    QWidget window;
    window.setWindowTitle(QStringLiteral("x11 service check"));
    window.resize(200, 120);
    window.show();
    window.raise();
    window.activateWindow();
    const auto ourWindow = window.winId();

    std::optional<unsigned long> activePid;
    int polls = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (polls++ % 50 == 0)
            requestActivation(display, root, ourWindow);
        const auto active = cardinalProperty(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
        if (!active || *active == 0)
            return false;
        // The window manager reparents: the active window is ours or the frame holding it.
        activePid = cardinalProperty(display, Window(*active), "_NET_WM_PID", XA_CARDINAL);
        return *active == ourWindow && activePid.has_value();
    }, 15s)) << "the window manager did not report our window as active (is openbox running?)";
    EXPECT_EQ(*activePid, static_cast<unsigned long>(getpid()));
    XCloseDisplay(display);
}
