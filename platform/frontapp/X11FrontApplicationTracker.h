#pragma once

#include "platform/frontapp/FrontApplicationTracker.h"

#include <memory>

struct _XDisplay;
class QSocketNotifier;

namespace kestrelink::platform {

class EwmhWindowInfo;

// The front application from the window manager's `_NET_ACTIVE_WINDOW`, watched through
// property events on the root window over a connection of its own.
class X11FrontApplicationTracker : public FrontApplicationTracker {
    Q_OBJECT
public:
    explicit X11FrontApplicationTracker(QObject* parent = nullptr);
    ~X11FrontApplicationTracker() override;

    bool isConnected() const { return m_display != nullptr; }

    std::optional<RunningApplication> frontmostApplication() override;
    bool isTerminated(const RunningApplication& application) override;
    void activate(const RunningApplication& application) override;
    QImage icon(const RunningApplication& application) override;

    // The application that owns `window` (any window, not only a top-level one).
    std::optional<RunningApplication> applicationOfWindow(quint64 window);

private:
    void processEvents();
    void scheduleQueuedEvents();

    _XDisplay* m_display = nullptr;
    std::unique_ptr<EwmhWindowInfo> m_info;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace kestrelink::platform
