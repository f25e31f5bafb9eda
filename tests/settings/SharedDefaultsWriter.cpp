// Writes its own keys into a suite through the shared access, one change per key, so that a
// test can write other keys at the same time from its own process. Usage:
//   shared_defaults_writer FOLDER SUITE PREFIX COUNT
// Prints "ready" once the suite is open, waits for a line on standard input, writes
// PREFIX0 … PREFIX<COUNT-1> (each holding its index) and prints "done" (or "failed N").
#include "core/settings/SharedDefaults.h"
#include "core/settings/UserDefaults.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER SUITE PREFIX COUNT\n", argv[0]);
        return 2;
    }
    kestrelink::UserDefaults defaults(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[1]));
    const kestrelink::SharedDefaults shared(defaults);
    const QString prefix = QString::fromLocal8Bit(argv[3]);
    const int count = QString::fromLocal8Bit(argv[4]).toInt();
    std::printf("ready\n");
    std::fflush(stdout);
    if (std::getchar() == EOF)
        return 1;
    for (int i = 0; i < count; ++i) {
        const bool written = shared.change(
            [&](kestrelink::SharedDefaults::Values& values) { values.set(prefix + QString::number(i), i); });
        if (!written) {
            std::printf("failed %d\n", i);
            return 1;
        }
    }
    std::printf("done\n");
    std::fflush(stdout);
    return 0;
}
