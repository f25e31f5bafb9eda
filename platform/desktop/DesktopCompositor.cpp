/*
 * Asks the X server whether a compositing manager runs, and sets which part of a window takes
 * pointer input. Both calls borrow Qt's own X11 connection through one helper and return false
 * when there is none, as in a Wayland session.
 */
#include "platform/desktop/DesktopCompositor.h"

#include <QGuiApplication>
#include <QRegion>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>

#include <vector>

namespace kestrelink::platform {

namespace {
Display* x11Display()
{
    // Qt owns this connection, so callers must not close it.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}
} // namespace

bool DesktopCompositor::isCompositing()
{
    Display* display = x11Display();
    if (!display)
        return false;
    // A compositing manager owns the selection _NET_WM_CM_S<screen> while it runs.
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.constData(), False);
    return XGetSelectionOwner(display, selection) != None;
}

bool DesktopCompositor::setInputRegion(QWidget* window, const QRegion& region)
{
    Display* display = x11Display();
    if (!display || !window)
        return false;
    int eventBase = 0, errorBase = 0;
    int major = 5, minor = 0;
    // Region requests need version 2, and the server only serves what the client asked for.
    if (!XFixesQueryExtension(display, &eventBase, &errorBase) ||
        !XFixesQueryVersion(display, &major, &minor) || major < 2)
        return false;
    const qreal ratio = window->devicePixelRatioF();
    std::vector<XRectangle> rects;
    // Qt's coordinates are logical, the server's are device pixels: at ratio 1.5, x 10 and width
    // 25 become 15 and int(37.5 + 0.5) = 38. An empty region adds no rectangle, so the window then
    // takes no pointer input at all.
    for (const QRect& r : region) {
        const QRect device(QPoint(int(r.x() * ratio), int(r.y() * ratio)),
                           QSize(int(r.width() * ratio + 0.5), int(r.height() * ratio + 0.5)));
        rects.push_back({short(device.x()), short(device.y()), static_cast<unsigned short>(device.width()),
                         static_cast<unsigned short>(device.height())});
    }
    const XserverRegion shape = XFixesCreateRegion(display, rects.data(), int(rects.size()));
    XFixesSetWindowShapeRegion(display, Window(window->winId()), ShapeInput, 0, 0, shape);
    // The window's shape keeps its own copy, so the region can go at once; the flush sends the
    // queued requests without waiting for a later Xlib call.
    XFixesDestroyRegion(display, shape);
    XFlush(display);
    return true;
}

} // namespace kestrelink::platform
