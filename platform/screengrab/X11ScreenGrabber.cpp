#include "platform/screengrab/X11ScreenGrabber.h"

#include "platform/session/DisplaySession.h"

#include <QGuiApplication>
#include <QScreen>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstring>
#include <cstdlib>
#include <vector>

namespace kestrelink::platform {

namespace {

// Frees an xcb reply (or error) when it goes out of scope.
template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

xcb_connection_t* qtConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name);
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Where `screen` lies in X coordinates: Qt keeps each screen's origin and divides only
// its extent by the device pixel ratio.
QRect nativeGeometry(const QScreen& screen)
{
    const QRect logical = screen.geometry();
    return QRect(logical.topLeft(), (QSizeF(logical.size()) * screen.devicePixelRatio()).toSize());
}

// The root window's pixels in `area`, which shows every client's windows as the screen
// does. Null when the server refuses or uses a pixel layout other than 32-bit xRGB.
QImage grabRoot(xcb_connection_t* connection, const QRect& area)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    const xcb_screen_t* root = xcb_setup_roots_iterator(setup).data;
    int bitsPerPixel = 0;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it)) {
        if (it.data->depth == root->root_depth)
            bitsPerPixel = it.data->bits_per_pixel;
    }
    const xcb_visualtype_t* visual = nullptr;
    for (auto depths = xcb_screen_allowed_depths_iterator(root); depths.rem && !visual;
         xcb_depth_next(&depths)) {
        for (auto v = xcb_depth_visuals_iterator(depths.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == root->root_visual) {
                visual = v.data;
                break;
            }
        }
    }
    if (bitsPerPixel != 32 || !visual || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST
        || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 || visual->blue_mask != 0xff)
        return {};

    const auto cookie = xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root->root,
                                      int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
                                      uint16_t(area.height()), ~0u);
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(connection, cookie, nullptr));
    if (!reply)
        return {};
    const qsizetype bytesPerLine = qsizetype(area.width()) * 4;
    if (xcb_get_image_data_length(reply.get()) < bytesPerLine * area.height())
        return {};
    // The reply is freed on return, so the picture takes a copy of the pixels.
    return QImage(xcb_get_image_data(reply.get()), area.width(), area.height(), bytesPerLine,
                  QImage::Format_RGB32)
        .copy();
}

// X coordinates are device pixels; Qt keeps each screen's origin and divides the rest by
// the screen's device pixel ratio.
QRect toDeviceIndependent(const QRect& native)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (!nativeGeometry(*screen).contains(native.center()))
            continue;
        const QRect logical = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        if (ratio == 1.0)
            return native;
        const QPointF origin = logical.topLeft();
        const QPointF topLeft = origin + (QPointF(native.topLeft()) - origin) / ratio;
        return QRectF(topLeft, QSizeF(native.size()) / ratio).toAlignedRect();
    }
    return native;
}

} // namespace

std::expected<QList<GrabbedScreen>, ScreenGrabError> X11ScreenGrabber::grabScreens()
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || currentDisplaySessionType() != DisplaySessionType::X11)
        return std::unexpected(ScreenGrabError::notX11Session);
    const QList<QScreen*> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return std::unexpected(ScreenGrabError::noScreens);
    QList<GrabbedScreen> grabbed;
    grabbed.reserve(screens.size());
    for (QScreen* screen : screens) {
        const QRect geometry = screen->geometry();
        const qreal ratio = screen->devicePixelRatio();
        QImage picture = grabRoot(connection, nativeGeometry(*screen));
        if (picture.isNull())
            return std::unexpected(ScreenGrabError::grabFailed);
        picture.setDevicePixelRatio(ratio);
        grabbed.append({screen, geometry, std::move(picture)});
    }
    return grabbed;
}

QList<QRect> X11ScreenGrabber::windowFrames()
{
    xcb_connection_t* connection = qtConnection();
    if (!connection || currentDisplaySessionType() != DisplaySessionType::X11)
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t stackingAtom = internAtom(connection, "_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t extentsAtom = internAtom(connection, "_NET_FRAME_EXTENTS");
    if (stackingAtom == XCB_ATOM_NONE)
        return {};

    const auto listCookie =
        xcb_get_property(connection, 0, root, stackingAtom, XCB_ATOM_WINDOW, 0, 4096);
    XcbReply<xcb_get_property_reply_t> list(
        xcb_get_property_reply(connection, listCookie, nullptr));
    if (!list || list->format != 32 || list->type != XCB_ATOM_WINDOW)
        return {};
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    const int count = xcb_get_property_value_length(list.get()) / int(sizeof(xcb_window_t));

    // All questions go out before the first answer is read, so a long window list costs
    // one round trip. A window that vanished meanwhile answers with an error and is skipped.
    struct Pending {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t position;
        xcb_get_property_cookie_t extents;
    };
    std::vector<Pending> pending;
    pending.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const xcb_window_t window = ids[i];
        pending.push_back({xcb_get_window_attributes(connection, window),
                           xcb_get_geometry(connection, window),
                           xcb_translate_coordinates(connection, window, root, 0, 0),
                           xcb_get_property(connection, 0, window, extentsAtom,
                                            XCB_ATOM_CARDINAL, 0, 4)});
    }

    QList<QRect> frames;
    // The stacking list runs bottom to top; the picker wants the topmost first.
    for (int i = count - 1; i >= 0; --i) {
        const Pending& p = pending[size_t(i)];
        XcbReply<xcb_get_window_attributes_reply_t> attributes(
            xcb_get_window_attributes_reply(connection, p.attributes, nullptr));
        XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, p.geometry, nullptr));
        XcbReply<xcb_translate_coordinates_reply_t> position(
            xcb_translate_coordinates_reply(connection, p.position, nullptr));
        XcbReply<xcb_get_property_reply_t> extents(
            xcb_get_property_reply(connection, p.extents, nullptr));
        // Minimised windows and those of other desktops are unmapped.
        if (!attributes || !geometry || !position
            || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
            continue;
        int left = 0, right = 0, top = 0, bottom = 0;
        if (extents && extents->format == 32
            && xcb_get_property_value_length(extents.get()) == 4 * int(sizeof(uint32_t))) {
            const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(extents.get()));
            left = int(values[0]);
            right = int(values[1]);
            top = int(values[2]);
            bottom = int(values[3]);
        }
        const QRect client(position->dst_x, position->dst_y, geometry->width, geometry->height);
        frames.append(toDeviceIndependent(client.adjusted(-left, -top, right, bottom)));
    }
    return frames;
}

} // namespace kestrelink::platform
