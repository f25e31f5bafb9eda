#pragma once

#include "app/capture/TextCaptureClock.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>

class QTimer;

namespace kestrelink {

// Timers of the Qt event loop on the thread that owns the clock.
class EventLoopTextCaptureClock : public QObject, public TextCaptureClock {
    Q_OBJECT
public:
    explicit EventLoopTextCaptureClock(QObject* parent = nullptr);
    ~EventLoopTextCaptureClock() override;

    std::chrono::milliseconds now() const override;
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> callback) override;
    void cancel(TimerId timer) override;

private:
    QElapsedTimer m_elapsed;
    QHash<TimerId, QTimer*> m_timers;
    TimerId m_nextId = 1;
};

} // namespace kestrelink
