/*
 * Runs work once after a delay on Qt's event loop. The returned object owns the timer, so the
 * caller must keep it: destroying it before the timeout cancels the call.
 */
#include "core/common/Scheduler.h"

#include <QTimer>

namespace kestrelink {

namespace {

class TimerCall final : public ScheduledCall {
public:
    TimerCall(std::chrono::milliseconds delay, std::function<void()> work)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [work = std::move(work)] { work(); });
        m_timer.start(delay);
    }

private:
    QTimer m_timer;
};

class EventLoopScheduler final : public Scheduler {
public:
    std::unique_ptr<ScheduledCall> callAfter(std::chrono::milliseconds delay,
                                             std::function<void()> work) override
    {
        return std::make_unique<TimerCall>(delay, std::move(work));
    }
};

} // namespace

// One stateless scheduler serves all callers; each timer belongs to the thread that called
// callAfter().
Scheduler& Scheduler::eventLoop()
{
    static EventLoopScheduler scheduler;
    return scheduler;
}

} // namespace kestrelink
