// Records a meeting (microphone and system audio) into a library in a process of its own, so
// that a test can kill it mid-recording, end its event loop, tell it to end or end its display.
//
//   meeting_recording_helper [--on-x11 [--on-x11-touching] [--display-ends-at=MOMENT:PID]]
//                            LIBRARY-FOLDER [QUIT-AFTER-SECONDS]
//     starts a recording and says "recording ID" once it runs, then "elapsed S" about every
//     100 ms until killed, or until its event loop is quit after the given seconds of
//     recording. The end of the loop reaches the coordinator as it does in the program, and so
//     do SIGTERM and SIGHUP: the recording is stopped and saved, then the loop ends.
//     With --on-x11 it is a graphical application on the X display of $DISPLAY, connected
//     as the program is and watching that connection as the program does: when the X server
//     goes away, the end of the run happens before the toolkit ends the process.
//     With --on-x11-touching as well, the end of the run first makes a request on the dead
//     display, as an end that still hides a window through Xlib would.
//     With --display-ends-at, the X server (process PID) is killed at one moment of the stop
//     that SIGTERM begins, and the helper goes on only once its connection knows: "stopping"
//     (the stop has begun), "stopped-log" (inside the coordinator's "stopped" log line),
//     "staged" (as the stop stages its entry) or "reset" (once the coordinator is idle again).
//     Where $SESSION_MANAGER names a session manager, it is that manager's client as the
//     program is: a logout stops and saves the recording before it answers, a save of the
//     session stops nothing, and the session's end ends it as SIGTERM does.
//
// The store is owned as the program owns it, made once and never destroyed, and every write
// of its index takes a while, as on a slow disk: only the store's own wait at the end can put
// what the end of the run commits on disk.
#include "app/meetings/MeetingCoordinator.h"
#include "core/library/LibraryStore.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "platform/session/DisplayConnectionLoss.h"
#include "platform/session/TerminationSignals.h"
#include "platform/session/XsmpSessionClient.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <X11/Xlib.h>
#include <xcb/xcb.h>
// Xlib's macro of that name would hide the library's type.
#undef Status

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

using namespace kestrelink;

namespace {

// The X server killed at one moment of the stop: see --display-ends-at.
struct DisplayEnd {
    QString moment;
    pid_t server = 0;
    // The stop has begun.
    bool armed = false;
    bool done = false;

    void endIfAt(const QString& now)
    {
        if (!armed || done || now != moment || !qGuiApp)
            return;
        done = true;
        ::kill(server, SIGKILL);
        // Until a request on the toolkit's connection finds it broken, as the next look at it
        // from anywhere would.
        auto* connection = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
        for (int tries = 0; tries < 2500 && !xcb_connection_has_error(connection); ++tries) {
            ::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::printf("display ended %s\n", qPrintable(moment));
        std::fflush(stdout);
    }
};
DisplayEnd displayEnd;
QtMessageHandler defaultMessageHandler = nullptr;

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    defaultMessageHandler(type, context, message);
    if (message.startsWith(QLatin1String("Meeting recording stopped")))
        displayEnd.endIfAt(QStringLiteral("stopped-log"));
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const bool onDisplay = !arguments.isEmpty() && arguments.first() == QLatin1String("--on-x11");
    if (onDisplay)
        arguments.removeFirst();
    const bool touchesDisplay = !arguments.isEmpty() && arguments.first() == QLatin1String("--on-x11-touching");
    if (touchesDisplay)
        arguments.removeFirst();
    if (!arguments.isEmpty() && arguments.first().startsWith(QLatin1String("--display-ends-at="))) {
        const QStringList at = arguments.takeFirst().section(QLatin1Char('='), 1).split(QLatin1Char(':'));
        displayEnd.moment = at.value(0);
        displayEnd.server = pid_t(at.value(1).toLongLong());
    }
    if (arguments.size() != 1 && arguments.size() != 2) {
        std::fprintf(stderr,
                     "usage: %s [--on-x11 [--on-x11-touching] [--display-ends-at=MOMENT:PID]] LIBRARY-FOLDER "
                     "[QUIT-AFTER-SECONDS]\n",
                     argv[0]);
        return 2;
    }
    const QByteArray sessionManager = platform::XsmpSessionClient::hideFromToolkit();
    const std::unique_ptr<QCoreApplication> application =
        onDisplay ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    platform::XsmpSessionClient::giveBack(sessionManager);
    QCoreApplication& app = *application;
    const double quitAfter = arguments.size() == 2 ? arguments[1].toDouble() : 0;
    auto* store = new LibraryStore(arguments[0], [] { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    platform::TerminationSignals termination;
    MeetingCoordinator coordinator(*store, std::make_unique<platform::PulseMeetingRecorder>());
    // Connected after the store's own handler, as in the program.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &coordinator, &MeetingCoordinator::handleAppTermination);
    QTimer progress;
    // As the program's forced quit: the recording is saved, then the loop ends. The last
    // seconds said are those recorded: a stopped recording has none.
    const auto forceQuit = [&coordinator, &progress] {
        progress.stop();
        displayEnd.armed = true;
        coordinator.stop(false, [] { QCoreApplication::quit(); });
        displayEnd.endIfAt(QStringLiteral("stopping"));
    };
    QObject::connect(&termination, &platform::TerminationSignals::terminationRequested, &coordinator,
                     [forceQuit](int) { forceQuit(); });
    // As the program's answer to its session manager.
    platform::XsmpSessionClient session(sessionManager,
                                        {.save =
                                             [&coordinator](bool logout, std::function<void()> done) {
                                                 if (logout)
                                                     coordinator.stop(false, std::move(done));
                                                 else
                                                     done();
                                             },
                                         .end = forceQuit});
    if (!displayEnd.moment.isEmpty()) {
        // Before the watch's own handler, which calls this one first.
        defaultMessageHandler = qInstallMessageHandler(watchMessages);
        QObject::connect(store, &LibraryStore::entryUpdated, [store](const QUuid& id) {
            if (store->summary(id).value_or(LibraryEntrySummary{}).status == LibraryEntry::Status::saved)
                displayEnd.endIfAt(QStringLiteral("staged"));
        });
        QObject::connect(&coordinator, &MeetingCoordinator::changed, [&coordinator] {
            if (!coordinator.recordingID() && !coordinator.isStopping() && !coordinator.isStarting())
                displayEnd.endIfAt(QStringLiteral("reset"));
        });
    }
    if (onDisplay && !platform::DisplayConnectionLoss::install([store, touchesDisplay] {
            if (touchesDisplay) {
                auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
                XSync(x11->display(), False);
                std::printf("touched the display\n");
                std::fflush(stdout);
            }
            platform::DisplayConnectionLoss::runEndOfRun();
            store->finishWrites();
        })) {
        std::fprintf(stderr, "no X display to watch\n");
        return 2;
    }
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
