/*
 * Runs callbacks after a delay on the Qt event loop and tells the milliseconds since construction.
 * Each pending callback has its own single-shot timer, filed under its id until it fires or is
 * cancelled.
 */
#include "app/capture/EventLoopTextCaptureClock.h"

#include <QTimer>

namespace kestrelink {

EventLoopTextCaptureClock::EventLoopTextCaptureClock(QObject* parent) : QObject(parent)
{
    m_elapsed.start();
}

EventLoopTextCaptureClock::~EventLoopTextCaptureClock()
{
    qDeleteAll(m_timers);
}

std::chrono::milliseconds EventLoopTextCaptureClock::now() const
{
    return std::chrono::milliseconds(m_elapsed.elapsed());
}

TextCaptureClock::TimerId EventLoopTextCaptureClock::schedule(std::chrono::milliseconds delay,
                                                              std::function<void()> callback)
{
    const TimerId id = m_nextId++;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, id, callback = std::move(callback)] {
        // Unfiled before the callback runs, so a callback that cancels its own id finds nothing;
        // deleted later because the timer is still emitting this signal.
        if (QTimer* fired = m_timers.take(id))
            fired->deleteLater();
        callback();
    });
    m_timers.insert(id, timer);
    timer->start(delay);
    return id;
}

void EventLoopTextCaptureClock::cancel(TimerId timer)
{
    if (QTimer* pending = m_timers.take(timer)) {
        pending->stop();
        pending->deleteLater();
    }
}

} // namespace kestrelink
