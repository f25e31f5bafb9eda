#pragma once

#include <QString>
#include <QtGlobal>

namespace kestrelink::platform {

// One application as the window manager shows it: the top-level window the user worked in
// and the process behind it. The window is kept as well as the process, because one
// process may own many windows and activation goes to a window.
struct RunningApplication {
    qint64 processId = 0;       // 0 when the window names no process
    quint64 window = 0;         // the top-level client window
    QString instanceName;       // WM_CLASS instance ("xterm")
    QString className;          // WM_CLASS class ("XTerm")
    QString title;              // _NET_WM_NAME, else WM_NAME

    // The name shown for the application: its class, else its window title.
    QString name() const
    {
        if (!className.isEmpty())
            return className;
        if (!title.isEmpty())
            return title;
        return instanceName;
    }

    friend bool operator==(const RunningApplication& a, const RunningApplication& b)
    {
        return a.processId == b.processId && a.window == b.window;
    }
};

} // namespace kestrelink::platform
