#include "app/shell/AppResources.h"
#include "app/shell/PlatformBackends.h"
#include "core/common/AppInfo.h"
#include "platform/logging/LogMessageHandler.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    // Answered before the GUI starts so that it works without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("kestrelink %s\n", qPrintable(kestrelink::applicationVersion()));
            return 0;
        }
    }

    kestrelink::platform::LogMessageHandler::install();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrelink"));
    QApplication::setOrganizationDomain(QStringLiteral("kestrelink.com"));
    QApplication::setApplicationVersion(kestrelink::applicationVersion());
    QApplication::setDesktopFileName(QStringLiteral("kestrelink"));
    // A tray application has no main window: closing the last one must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    kestrelink::initAppResources();
    kestrelink::installPlatformBackends();

    const QIcon icon(QStringLiteral(":/icons/kestrelink.svg"));
    QApplication::setWindowIcon(icon);

    QMenu menu;
    QObject::connect(menu.addAction(QStringLiteral("Quit Kestrelink")), &QAction::triggered,
                     &app, &QApplication::quit);
    QSystemTrayIcon tray(icon);
    tray.setToolTip(QStringLiteral("Kestrelink"));
    tray.setContextMenu(&menu);
    tray.show();

    return app.exec();
}
