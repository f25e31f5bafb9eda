#include "platform/session/DisplayConnectionLoss.h"

#include "core/common/Logging.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace kestrelink::platform {

namespace {

enum class Stage { watching, ending, ended };

struct Watch {
    std::function<void()> onLoss;
    xcb_connection_t* connection = nullptr;
    Display* display = nullptr;
    std::thread::id interfaceThread;
    QtMessageHandler previousMessageHandler = nullptr;
    XIOErrorHandler previousIOErrorHandler = nullptr;
    std::mutex mutex;
    std::condition_variable ended;
    Stage stage = Stage::watching;
    // The end is waiting for the interface thread's next turn.
    bool endPosted = false;
};

// Made once and never freed: the toolkit may end the process from any point after install.
Watch* watch = nullptr;

// How long a thread whose own connection found the server gone waits for the interface thread
// to end the run before the process ends anyway.
constexpr std::chrono::seconds kOtherThreadWait{10};

// What the toolkit says right before it ends the process, from its event dispatcher or from
// its handler of Xlib's I/O errors.
constexpr QLatin1StringView kToolkitsLastWords("The X11 connection broke");

bool onInterfaceThread()
{
    return std::this_thread::get_id() == watch->interfaceThread;
}

Stage stage()
{
    const std::lock_guard lock(watch->mutex);
    return watch->stage;
}

// False when the end has run or is running already.
bool endTheRun(const char* how)
{
    {
        const std::lock_guard lock(watch->mutex);
        if (watch->stage != Stage::watching)
            return false;
        watch->stage = Stage::ending;
    }
    qCWarning(Logger::app(), "The display connection ended (%s): ending the run before the process ends", how);
    watch->onLoss();
    {
        const std::lock_guard lock(watch->mutex);
        watch->stage = Stage::ended;
    }
    watch->ended.notify_all();
    return true;
}

// Whoever found the connection broken may be in the middle of its own work (a message it logs,
// an Xlib request it makes): the end runs from the interface thread's next turn, never inside
// that work, and the process then ends as the toolkit would have ended it.
void postTheEnd()
{
    {
        const std::lock_guard lock(watch->mutex);
        if (watch->stage != Stage::watching || watch->endPosted)
            return;
        watch->endPosted = true;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (endTheRun("found broken"))
                std::exit(1);
        },
        Qt::QueuedConnection);
}

// Qt's xcb platform warns that its connection broke right before it calls exit(1), from its
// event dispatcher, where no other code of the program is at work: the end runs then if the
// next turn has not come. Any other message on the interface thread only looks at the
// connection and leaves the end for the next turn.
void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (watch->previousMessageHandler)
        watch->previousMessageHandler(type, context, message);
    if (!onInterfaceThread())
        return;
    if (message.startsWith(kToolkitsLastWords))
        endTheRun("the toolkit's connection broke");
    else if (xcb_connection_has_error(watch->connection))
        postTheEnd();
}

// Xlib's handler for a connection that broke, on whichever thread used it.
int handleIOError(Display* display)
{
    if (onInterfaceThread()) {
        switch (stage()) {
        case Stage::ending:
            // The end of the run itself touched the dead connection: the request fails and the
            // end goes on (the toolkit's connection does not end the process by itself).
            return 0;
        case Stage::ended:
            break;
        case Stage::watching:
            if (display == watch->display) {
                // The request of whoever made it fails, and its caller goes on; the end follows.
                postTheEnd();
                return 0;
            }
            // Another connection of the program: Xlib ends the process once this returns.
            endTheRun("an X connection broke");
            break;
        }
    } else {
        // The interface thread finds its own connection broken moments later and ends the run;
        // the process must not end under it.
        std::unique_lock lock(watch->mutex);
        watch->ended.wait_for(lock, kOtherThreadWait, [] { return watch->stage == Stage::ended; });
    }
    return watch->previousIOErrorHandler ? watch->previousIOErrorHandler(display) : 0;
}

// After its I/O error handler returns, Xlib ends the process unless the connection says
// otherwise: the toolkit's connection lets a failed request return.
void letTheRequestFail(Display*, void*) {}

} // namespace

bool DisplayConnectionLoss::install(std::function<void()> onLoss)
{
    if (watch) {
        qCWarning(Logger::app(), "The display connection is already watched");
        return false;
    }
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return false;
    watch = new Watch;
    watch->onLoss = std::move(onLoss);
    watch->connection = x11->connection();
    watch->display = static_cast<Display*>(x11->display());
    watch->interfaceThread = std::this_thread::get_id();
    // A loss after the event loop ended by itself finds the end of the run done.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, [] {
        const std::lock_guard lock(watch->mutex);
        if (watch->stage == Stage::watching)
            watch->stage = Stage::ended;
    });
    watch->previousMessageHandler = qInstallMessageHandler(handleMessage);
    watch->previousIOErrorHandler = XSetIOErrorHandler(handleIOError);
    if (watch->display)
        XSetIOErrorExitHandler(watch->display, letTheRequestFail, nullptr);
    return true;
}

void DisplayConnectionLoss::runEndOfRun()
{
    // A signal is invoked by its name like any other member, and reaches every receiver.
    if (!QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection))
        qCWarning(Logger::app(), "The end of the run could not be announced");
}

} // namespace kestrelink::platform
