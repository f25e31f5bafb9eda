/*
 * Answers each question with fresh requests on the caller's display; no window data is cached
 * between calls. Property reads go through readProperty, which copies Xlib's buffer into a vector
 * and frees it, and cardinal narrows that to a single value. Callers check the format before they
 * interpret the bytes. The remaining window queries call Xlib directly inside an X11ErrorTrap, so
 * a vanished window ends in an empty result instead of Xlib's fatal error handler.
 */
#include "platform/frontapp/EwmhWindowInfo.h"

#include "platform/frontapp/X11ErrorTrap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

#include <cstring>
#include <vector>

namespace kestrelink::platform {

namespace {

// One property of `window` as raw 8-, 16- or 32-bit items (32-bit items arrive as longs).
struct PropertyData {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
    unsigned long items = 0;
};

// maxLongs counts 32-bit units, so the default reads at most 4 MiB and cuts off what lies beyond.
// A property of a type other than the requested one still gives a value, with its real type and
// format but zero items, so a caller that needs an item must check the count.
std::optional<PropertyData> readProperty(Display* display, Window window, Atom property,
                                         Atom type, long maxLongs = 1 << 20)
{
    X11ErrorTrap trap(display);
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, remaining = 0;
    unsigned char* data = nullptr;
    const int status = XGetWindowProperty(display, window, property, 0, maxLongs, False, type,
                                          &actualType, &actualFormat, &items, &remaining, &data);
    const bool failed = trap.hadError();
    if (status != Success || failed || actualType == None) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    PropertyData result;
    result.type = actualType;
    result.format = actualFormat;
    result.items = items;
    // Xlib stores each 32-bit item in a long, so where a long has 8 bytes three items fill 24
    // bytes, not 12.
    const std::size_t unit = actualFormat == 32 ? sizeof(long) : std::size_t(actualFormat / 8);
    if (data) {
        result.bytes.assign(data, data + items * unit);
        XFree(data);
    }
    return result;
}

std::optional<unsigned long> cardinal(Display* display, Window window, const char* name, Atom type)
{
    const auto data = readProperty(display, window, XInternAtom(display, name, False), type, 1);
    if (!data || data->format != 32 || data->items < 1)
        return std::nullopt;
    unsigned long value = 0;
    std::memcpy(&value, data->bytes.data(), sizeof(long));
    return value;
}

} // namespace

EwmhWindowInfo::EwmhWindowInfo(_XDisplay* display) : m_display(display) {}

quint64 EwmhWindowInfo::rootWindow() const
{
    return DefaultRootWindow(m_display);
}

std::vector<quint64> EwmhWindowInfo::clientList() const
{
    const auto data = readProperty(m_display, DefaultRootWindow(m_display),
                                   XInternAtom(m_display, "_NET_CLIENT_LIST", False), XA_WINDOW);
    std::vector<quint64> windows;
    if (!data || data->format != 32)
        return windows;
    std::vector<unsigned long> values(data->items);
    std::memcpy(values.data(), data->bytes.data(), data->items * sizeof(long));
    windows.assign(values.begin(), values.end());
    return windows;
}

std::optional<quint64> EwmhWindowInfo::activeWindow() const
{
    const auto active = cardinal(m_display, DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW",
                                 XA_WINDOW);
    // A window manager may publish None while no window has the focus; that counts as no active
    // window.
    if (!active || *active == None)
        return std::nullopt;
    return quint64(*active);
}

std::optional<qint64> EwmhWindowInfo::processId(quint64 window) const
{
    if (window == None)
        return std::nullopt;
    if (auto pid = processIdFromResources(window))
        return pid;
    return processIdFromProperty(window);
}

std::optional<qint64> EwmhWindowInfo::processIdFromResources(quint64 window) const
{
    int eventBase = 0, errorBase = 0;
    if (!XResQueryExtension(m_display, &eventBase, &errorBase))
        return std::nullopt;
    X11ErrorTrap trap(m_display);
    XResClientIdSpec clientQuery;
    // Any window of a client identifies it to the server, so a child window needs no walk up the
    // tree here.
    clientQuery.client = window;
    clientQuery.mask = XRES_CLIENT_ID_PID_MASK;
    long count = 0;
    XResClientIdValue* values = nullptr;
    const Status status = XResQueryClientIds(m_display, 1, &clientQuery, &count, &values);
    std::optional<qint64> pid;
    if (!trap.hadError() && status == Success) {
        for (long i = 0; i < count; ++i) {
            const pid_t found = XResGetClientPid(&values[i]);
            // XResGetClientPid gives -1 for an entry that holds no process id.
            if (found > 0) {
                pid = found;
                break;
            }
        }
    }
    if (values)
        XResClientIdsDestroy(count, values);
    return pid;
}

std::optional<qint64> EwmhWindowInfo::processIdFromProperty(quint64 window) const
{
    // Child windows (a terminal's text area, a toolkit's selection window) carry no
    // _NET_WM_PID: the top-level window above them does.
    Window current = window;
    for (int depth = 0; depth < 32 && current != None; ++depth) {
        if (auto pid = cardinal(m_display, current, "_NET_WM_PID", XA_CARDINAL); pid && *pid > 0)
            return qint64(*pid);
        X11ErrorTrap trap(m_display);
        Window root = None, parent = None;
        Window* children = nullptr;
        unsigned int count = 0;
        const Status ok = XQueryTree(m_display, current, &root, &parent, &children, &count);
        if (children)
            XFree(children);
        // The walk ends at the top-level window, before the root. For a text area inside a shell
        // inside a frame it asks those three, then stops because the frame's parent is the root.
        if (trap.hadError() || !ok || parent == root)
            break;
        current = parent;
    }
    return std::nullopt;
}

EwmhWindowInfo::WindowClass EwmhWindowInfo::windowClass(quint64 window) const
{
    WindowClass result;
    X11ErrorTrap trap(m_display);
    // Both start null because a failed XGetClassHint may leave them unset, and the frees below run
    // in either case.
    XClassHint hint{nullptr, nullptr};
    const Status ok = XGetClassHint(m_display, window, &hint);
    if (!trap.hadError() && ok) {
        result.instanceName = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "");
        result.className = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
    }
    if (hint.res_name)
        XFree(hint.res_name);
    if (hint.res_class)
        XFree(hint.res_class);
    return result;
}

QString EwmhWindowInfo::title(quint64 window) const
{
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    if (const auto name = readProperty(m_display, window,
                                       XInternAtom(m_display, "_NET_WM_NAME", False), utf8);
        name && name->format == 8) {
        return QString::fromUtf8(reinterpret_cast<const char*>(name->bytes.data()),
                                 qsizetype(name->bytes.size()));
    }
    // Any property type is accepted here, and the bytes are read as Latin-1, the encoding of the
    // STRING type.
    if (const auto name = readProperty(m_display, window, XA_WM_NAME, AnyPropertyType);
        name && name->format == 8) {
        return QString::fromLatin1(reinterpret_cast<const char*>(name->bytes.data()),
                                   qsizetype(name->bytes.size()));
    }
    return {};
}

QImage EwmhWindowInfo::icon(quint64 window) const
{
    const auto data = readProperty(m_display, window,
                                   XInternAtom(m_display, "_NET_WM_ICON", False), XA_CARDINAL);
    if (!data || data->format != 32)
        return {};
    // A list of (width, height, width*height ARGB pixels), each value in a long.
    std::vector<unsigned long> values(data->items);
    std::memcpy(values.data(), data->bytes.data(), data->items * sizeof(long));
    QImage best;
    std::size_t at = 0;
    while (at + 2 <= values.size()) {
        const unsigned long width = values[at], height = values[at + 1];
        at += 2;
        // Both sides are at most 1024, so the product cannot overflow, and the loop condition
        // keeps the position within the list. A bad entry ends the scan, since the next header
        // cannot be located without a valid size; the best image so far is still returned.
        if (width == 0 || height == 0 || width > 1024 || height > 1024
            || width * height > values.size() - at)
            break;
        // The area decides, and a tie keeps the earlier image: of 16x16 (256), 48x48 (2304) and
        // 32x32 (1024) the second remains. A null image has area 0, so the first valid entry is
        // taken.
        if (qsizetype(width * height) > qsizetype(best.width()) * best.height()) {
            QImage image(int(width), int(height), QImage::Format_ARGB32);
            for (unsigned long y = 0; y < height; ++y) {
                auto* line = reinterpret_cast<quint32*>(image.scanLine(int(y)));
                // The cast drops the upper half of an 8-byte long; the pixel is in the low 32
                // bits.
                for (unsigned long x = 0; x < width; ++x)
                    line[x] = quint32(values[at + y * width + x]);
            }
            best = image;
        }
        // Moves to the next header: with a 16x16 image first, its pixels fill indexes 2 to 257 and
        // the next width is at 258.
        at += width * height;
    }
    return best;
}

bool EwmhWindowInfo::exists(quint64 window) const
{
    X11ErrorTrap trap(m_display);
    XWindowAttributes attributes;
    const Status ok = XGetWindowAttributes(m_display, window, &attributes);
    return !trap.hadError() && ok;
}

} // namespace kestrelink::platform
