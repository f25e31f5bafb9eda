// The reference for the idle footprint: a bare Qt tray program with a menu, a hidden panel,
// a network manager and a session bus connection, and nothing else.
#include <QApplication>
#include <QDBusConnection>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QDBusConnection::sessionBus().registerService(QStringLiteral("com.kestrelink.BareTrayReference"));
    QNetworkAccessManager network;
    QWidget panel(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QPixmap icon(22, 22);
    icon.fill(Qt::darkCyan);
    QSystemTrayIcon tray{QIcon(icon)};
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}
