// Sets keys into a suite while its event loop runs and quits normally, as the application does:
// the store is never destroyed, so only the quit can write what it holds. Usage:
//   defaults_quit_writer FOLDER SUITE COUNT
// Sets "started", then the keys "key0" … "key<COUNT-1>" (each holding its index), one per turn
// of the loop, quits right after the last one, and sets "atQuit" from a handler of the quit
// that runs before the store's own: nothing is set after the store's handler, so only its
// flush at the quit can write the last keys and "atQuit".
#include "core/settings/UserDefaults.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s FOLDER SUITE COUNT\n", argv[0]);
        return 2;
    }
    auto* defaults = new kestrelink::UserDefaults(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1]));
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    int next = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, &app, [&] {
        defaults->set(QStringLiteral("key%1").arg(next), next);
        if (++next == count)
            QCoreApplication::quit();
    });
    turns.start(0);
    // Connected before the store's own handler (the store watches the quit from its first
    // change on): what the program saves while it ends, before the store writes.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &app,
                     [defaults] { defaults->set(QStringLiteral("atQuit"), true); });
    defaults->set(QStringLiteral("started"), true);
    return app.exec();
}
