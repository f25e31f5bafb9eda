#pragma once

#include "platform/frontapp/RunningApplication.h"

#include <QCoreApplication>
#include <QImage>
#include <QObject>

#include <optional>

namespace kestrelink::platform {

// Which application is in front, which one became active, and bringing one back to the
// front. "This application" is our own process.
class FrontApplicationTracker : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FrontApplicationTracker() override = default;

    virtual std::optional<RunningApplication> frontmostApplication() = 0;

    // True when the application has quit: its process is gone (for a window without a
    // process: the window is gone).
    virtual bool isTerminated(const RunningApplication& application) = 0;

    // Asks the window manager to bring the application's window to the front and focus it.
    virtual void activate(const RunningApplication& application) = 0;

    virtual QImage icon(const RunningApplication& application) = 0;

    bool isThisApplication(const RunningApplication& application) const
    {
        return application.processId == QCoreApplication::applicationPid();
    }

Q_SIGNALS:
    // Emitted on the thread of the tracker whenever another window becomes active.
    void applicationActivated(const kestrelink::platform::RunningApplication& application);
};

} // namespace kestrelink::platform
