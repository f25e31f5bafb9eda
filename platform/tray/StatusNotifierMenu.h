#pragma once

#include "platform/tray/DBusMenuExporter.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QMenu;

namespace kestrelink::platform {

// Qt exports a tray icon's menu to status-notifier panels itself, but writes its shortcuts with
// Qt's key names ("Space", "'"), which GTK-based panels (Xfce's, GNOME's tray extension) reject,
// showing the item without its shortcut. This puts our own export of the same menu in the place
// of Qt's, on the connection Qt made for the icon (a panel that starts again is told of the icon
// anew, and reads the same export). Qt's menu on screen is left as it is.
class StatusNotifierMenu : public QObject {
    Q_OBJECT
public:
    explicit StatusNotifierMenu(QMenu& menu, QObject* parent = nullptr);

    // Call each time the tray icon shows. False when Qt exports no menu for the icon (no panel draws
    // status-notifier items, and the icon is embedded in a tray whose menu is Qt's own).
    bool takeOver();

private:
    // The connection Qt made for the icon, found by the menu Qt has registered on it.
    std::optional<QDBusConnection> trayConnection() const;

    QMenu& m_menu;
    DBusMenuExporter m_exporter;
};

} // namespace kestrelink::platform
