#include "platform/tray/StatusNotifierMenu.h"

#include <QCoreApplication>
#include <QDBusServiceWatcher>
#include <QMenu>
#include <QTimer>
#include <qpa/qplatformmenu.h>

namespace kestrelink::platform {

namespace {

const QString menuPath = QStringLiteral("/MenuBar");
const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
// Qt names the connection of its n-th tray icon after the bus name it takes for it.
constexpr int trayIconsLooked = 64;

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
    if (!m_watcher) {
        // Qt registers the icon and its menu again when the watcher comes back; its own watcher
        // on the same connection hears of it first, and the export is taken over after it.
        m_watcher = new QDBusServiceWatcher(watcherService, *connection, QDBusServiceWatcher::WatchForRegistration,
                                            this);
        connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this,
                [this] { QTimer::singleShot(0, this, [this] { takeOver(); }); });
    }
    if (m_exporter.isExportedAt(*connection, menuPath))
        return true;
    const bool exported = m_exporter.exportAt(*connection, menuPath);
    if (exported)
        Q_EMIT m_exporter.layoutChanged(m_exporter.revision(), 0);
    return exported;
}

bool StatusNotifierMenu::isExported() const
{
    const std::optional<QDBusConnection> connection = trayConnection();
    return connection && m_exporter.isExportedAt(*connection, menuPath);
}

} // namespace kestrelink::platform
