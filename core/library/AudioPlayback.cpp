/*
 * Implements the playback clock with a Qt timer that calls the given tick at each timeout until it
 * is stopped.
 */
#include "core/library/AudioPlayback.h"

#include <QTimer>

namespace kestrelink {

namespace {

class TimerPlaybackClock final : public PlaybackClock {
public:
    TimerPlaybackClock() { m_timer.setTimerType(Qt::PreciseTimer); }

    void start(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        // Drops the tick of an earlier start; otherwise a second start would leave both connected
        // and run both at each timeout.
        m_timer.disconnect();
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, std::move(tick));
        m_timer.start(interval);
    }
    void stop() override
    {
        m_timer.stop();
        m_timer.disconnect();
    }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<PlaybackClock> makeTimerPlaybackClock()
{
    return std::make_unique<TimerPlaybackClock>();
}

} // namespace kestrelink
