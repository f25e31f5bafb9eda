#include "platform/tray/StatusNotifierMenu.h"

#include <QCoreApplication>
#include <QMenu>
#include <qpa/qplatformmenu.h>

namespace kestrelink::platform {

namespace {

const QString menuPath = QStringLiteral("/MenuBar");
// Qt names the connection of the process's n-th tray icon after the bus name it takes for it;
// the connections of icons gone may stay.
constexpr int trayIconsLooked = 1024;

} // namespace

StatusNotifierMenu::StatusNotifierMenu(QMenu& menu, QObject* parent)
    : QObject(parent)
    , m_menu(menu)
    , m_exporter(menu)
{
}

std::optional<QDBusConnection> StatusNotifierMenu::trayConnection() const
{
    const QObject* qtMenu = m_menu.platformMenu();
    const qint64 pid = QCoreApplication::applicationPid();
    for (int n = 1; n <= trayIconsLooked; ++n) {
        QDBusConnection connection(QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(pid).arg(n));
        if (!connection.isConnected())
            continue;
        const QObject* registered = connection.objectRegisteredAt(menuPath);
        if (registered && (registered == qtMenu || registered == &m_exporter))
            return connection;
    }
    return std::nullopt;
}

bool StatusNotifierMenu::takeOver()
{
    const std::optional<QDBusConnection> connection = trayConnection();
    if (!connection)
        return false;
    return m_exporter.exportAt(*connection, menuPath);
}

} // namespace kestrelink::platform
