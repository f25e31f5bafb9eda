#pragma once

#include <QImage>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

struct _XDisplay;

namespace kestrelink::platform {

// Reads what the window manager and the clients publish about windows (EWMH and ICCCM
// properties) over a connection the caller owns. Every read tolerates windows that vanish
// meanwhile: it gives an absent or empty value.
class EwmhWindowInfo {
public:
    explicit EwmhWindowInfo(_XDisplay* display);

    quint64 rootWindow() const;

    // The top-level windows the window manager manages (`_NET_CLIENT_LIST`), oldest first;
    // empty without a window manager that publishes them.
    std::vector<quint64> clientList() const;

    // The window the window manager reports as active, absent when there is none.
    std::optional<quint64> activeWindow() const;

    // The process that owns `window`. The X server's own record of the client (X-Resource)
    // is asked first because it cannot be forged or forgotten; `_NET_WM_PID` of the window
    // or of its nearest ancestor that carries one is the fallback.
    std::optional<qint64> processId(quint64 window) const;

    struct WindowClass {
        QString instanceName;
        QString className;
    };
    WindowClass windowClass(quint64 window) const;

    QString title(quint64 window) const;

    // The largest image in `_NET_WM_ICON`, null when the window has none.
    QImage icon(quint64 window) const;

    bool exists(quint64 window) const;

private:
    std::optional<qint64> processIdFromResources(quint64 window) const;
    std::optional<qint64> processIdFromProperty(quint64 window) const;

    _XDisplay* m_display;
};

} // namespace kestrelink::platform
