#include "platform/frontapp/X11WindowList.h"

#include "core/meetings/MeetingLog.h"
#include "platform/frontapp/EwmhWindowInfo.h"
#include "platform/frontapp/RunningApplication.h"
#include "platform/session/DisplaySession.h"

#include <QFile>
#include <QFileInfo>

// Xlib's macros (Bool, Status…) collide with Qt names, so it comes last.
#include <X11/Xlib.h>

namespace kestrelink::platform {

namespace {

bool isWaylandSession()
{
    return currentDisplaySessionType() == DisplaySessionType::Wayland
        || qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
}

} // namespace

X11WindowList::X11WindowList() = default;

X11WindowList::~X11WindowList()
{
    m_info.reset();
    if (m_display)
        XCloseDisplay(m_display);
}

bool X11WindowList::canReadWindows()
{
    if (!m_tried) {
        m_tried = true;
        if (isWaylandSession()) {
            qCInfo(meetingLog()) << "Wayland session: meeting windows cannot be read";
            return false;
        }
        m_display = XOpenDisplay(nullptr);
        if (!m_display) {
            qCInfo(meetingLog()) << "No X display: meeting windows cannot be read";
            return false;
        }
        m_info = std::make_unique<EwmhWindowInfo>(m_display);
    }
    return m_display != nullptr;
}

std::vector<DesktopWindow> X11WindowList::windows()
{
    std::vector<DesktopWindow> windows;
    if (!canReadWindows())
        return windows;
    for (const quint64 window : m_info->clientList()) {
        // A window that went away meanwhile has no class; it is no one's window any more.
        const EwmhWindowInfo::WindowClass windowClass = m_info->windowClass(window);
        if (windowClass.instanceName.isEmpty() && windowClass.className.isEmpty() && !m_info->exists(window))
            continue;
        DesktopWindow entry;
        entry.window = window;
        entry.processId = m_info->processId(window).value_or(0);
        for (const QString& identity : {executableName(entry.processId), windowClass.instanceName,
                                        windowClass.className}) {
            if (!identity.isEmpty() && !entry.identities.contains(identity))
                entry.identities.append(identity);
        }
        RunningApplication application;
        application.instanceName = windowClass.instanceName;
        application.className = windowClass.className;
        entry.applicationName = application.name();
        windows.push_back(std::move(entry));
    }
    return windows;
}

QString X11WindowList::title(quint64 window)
{
    if (!canReadWindows())
        return {};
    return m_info->title(window);
}

QString X11WindowList::executableName(qint64 processId)
{
    if (processId <= 0)
        return {};
    // The link names the file the process runs, whatever it calls itself; a program updated
    // while it runs shows " (deleted)" after the name.
    QString target = QFileInfo(QStringLiteral("/proc/%1/exe").arg(processId)).symLinkTarget();
    if (!target.isEmpty()) {
        target = QFileInfo(target).fileName();
        if (target.endsWith(QLatin1String(" (deleted)")))
            target.chop(10);
        return target;
    }
    // Another user's process hides its executable; its command name (at most 15 bytes) is
    // still public.
    QFile comm(QStringLiteral("/proc/%1/comm").arg(processId));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

} // namespace kestrelink::platform
