#include "platform/frontapp/X11FrontApplicationTracker.h"

#include "core/common/Logging.h"
#include "platform/frontapp/EwmhWindowInfo.h"
#include "platform/frontapp/X11ErrorTrap.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QSocketNotifier>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cerrno>
#include <csignal>

namespace kestrelink::platform {

X11FrontApplicationTracker::X11FrontApplicationTracker(QObject* parent)
    : FrontApplicationTracker(parent)
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display) {
        qCWarning(Logger::textCapture) << "No X display; the front application is unknown";
        return;
    }
    m_info = std::make_unique<EwmhWindowInfo>(m_display);
    XSelectInput(m_display, DefaultRootWindow(m_display), PropertyChangeMask);
    XFlush(m_display);
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { processEvents(); });
    // Xlib moves events into its queue while it waits for replies; those no longer wake the
    // socket notifier, so the queue is also looked at before the event loop sleeps.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (m_display && XEventsQueued(m_display, QueuedAlready) > 0)
                processEvents();
        });
    }
}

X11FrontApplicationTracker::~X11FrontApplicationTracker()
{
    delete m_notifier;
    m_info.reset();
    if (m_display)
        XCloseDisplay(m_display);
}

void X11FrontApplicationTracker::processEvents()
{
    const Atom activeAtom = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    bool activeChanged = false;
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == PropertyNotify && event.xproperty.atom == activeAtom)
            activeChanged = true;
    }
    if (!activeChanged)
        return;
    // Every change is reported, even to the same window id: a new client may be handed the
    // id of a window whose program has just quit.
    const auto active = m_info->activeWindow();
    if (!active)
        return;
    if (auto application = applicationOfWindow(*active))
        Q_EMIT applicationActivated(*application);
}

std::optional<RunningApplication> X11FrontApplicationTracker::applicationOfWindow(quint64 window)
{
    if (!m_display || window == 0 || !m_info->exists(window))
        return std::nullopt;
    RunningApplication application;
    application.window = window;
    application.processId = m_info->processId(window).value_or(0);
    const auto windowClass = m_info->windowClass(window);
    application.instanceName = windowClass.instanceName;
    application.className = windowClass.className;
    application.title = m_info->title(window);
    return application;
}

void X11FrontApplicationTracker::scheduleQueuedEvents()
{
    // Replies to our own requests may have pulled events into Xlib's queue, where the socket
    // notifier no longer sees them.
    if (m_display && XEventsQueued(m_display, QueuedAlready) > 0)
        QMetaObject::invokeMethod(this, [this] { processEvents(); }, Qt::QueuedConnection);
}

std::optional<RunningApplication> X11FrontApplicationTracker::frontmostApplication()
{
    if (!m_display)
        return std::nullopt;
    const auto active = m_info->activeWindow();
    scheduleQueuedEvents();
    if (!active)
        return std::nullopt;
    return applicationOfWindow(*active);
}

bool X11FrontApplicationTracker::isTerminated(const RunningApplication& application)
{
    if (application.processId > 0) {
        if (::kill(pid_t(application.processId), 0) != 0 && errno == ESRCH)
            return true;
        // A child that exited but was not yet reaped still answers kill(); it has quit all
        // the same.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(application.processId));
        if (stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            const qsizetype close = line.lastIndexOf(')');
            if (close >= 0 && close + 2 < line.size() && line.at(close + 2) == 'Z')
                return true;
        }
        return false;
    }
    return !m_display || !m_info->exists(application.window);
}

void X11FrontApplicationTracker::activate(const RunningApplication& application)
{
    if (!m_display || application.window == 0)
        return;
    X11ErrorTrap trap(m_display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = Window(application.window);
    event.xclient.message_type = XInternAtom(m_display, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    // Source 2 (a pager-like tool acting for the user): window managers apply their focus
    // stealing prevention to requests from applications (1), not to these.
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    event.xclient.data.l[2] = 0;
    XSendEvent(m_display, DefaultRootWindow(m_display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    if (trap.hadError())
        qCDebug(Logger::textCapture) << "Activation request failed";
}

QImage X11FrontApplicationTracker::icon(const RunningApplication& application)
{
    if (!m_display || application.window == 0)
        return {};
    return m_info->icon(application.window);
}

} // namespace kestrelink::platform
