// Records a meeting (microphone and system audio) into a library in a process of its own, so
// that a test can kill it mid-recording, end its event loop or tell it to end.
//
//   meeting_recording_helper LIBRARY-FOLDER [QUIT-AFTER-SECONDS]
//     starts a recording and says "recording ID" once it runs, then "elapsed S" about every
//     100 ms until killed, or until its event loop is quit after the given seconds of
//     recording. The end of the loop reaches the coordinator as it does in the program, and so
//     do SIGTERM and SIGHUP: the recording is stopped and saved, then the loop ends.
//
// The store is owned as the program owns it, made once and never destroyed, and every write
// of its index takes a while, as on a slow disk: only the store's own wait at the end can put
// what the end of the run commits on disk.
#include "app/meetings/MeetingCoordinator.h"
#include "core/library/LibraryStore.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "platform/session/TerminationSignals.h"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <thread>

using namespace kestrelink;

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s LIBRARY-FOLDER [QUIT-AFTER-SECONDS]\n", argv[0]);
        return 2;
    }
    const double quitAfter = argc == 3 ? std::atof(argv[2]) : 0;
    auto* store = new LibraryStore(QString::fromLocal8Bit(argv[1]),
                                   [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    platform::TerminationSignals termination;
    MeetingCoordinator coordinator(*store, std::make_unique<platform::PulseMeetingRecorder>());
    // Connected after the store's own handler, as in the program.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &coordinator, &MeetingCoordinator::handleAppTermination);
    QTimer progress;
    // As the program's forced quit: the recording is saved, then the loop ends. The last
    // seconds said are those recorded: a stopped recording has none.
    QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &coordinator,
                     [&coordinator, &progress](int) {
                         progress.stop();
                         coordinator.stop(false, [] { QCoreApplication::quit(); });
                     });
    QObject::connect(&progress, &QTimer::timeout, [&coordinator] {
        std::printf("elapsed %.3f\n", coordinator.elapsedSeconds());
        std::fflush(stdout);
    });
    coordinator.start(true, {}, [&] {
        if (!coordinator.recordingID()) {
            std::fprintf(stderr, "start: %s\n", qPrintable(coordinator.error().value_or(QString())));
            QCoreApplication::exit(1);
            return;
        }
        std::printf("recording %s\n", qPrintable(coordinator.recordingID()->toString(QUuid::WithoutBraces)));
        std::fflush(stdout);
        progress.start(100);
        if (quitAfter > 0)
            QTimer::singleShot(int(quitAfter * 1000), &app, &QCoreApplication::quit);
    });
    return app.exec();
}
