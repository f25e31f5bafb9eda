#pragma once

#include <chrono>
#include <mutex>

namespace kestrelink {

// The last sign of life of one stream, written by the reader and read by the idle watchdog.
// Monotonic, so that a change of the wall clock neither fires nor disables a timeout.
class ActivityClock {
public:
    using Clock = std::chrono::steady_clock;

    ActivityClock() : m_last(Clock::now()) {}

    void record()
    {
        std::lock_guard lock(m_lock);
        m_last = Clock::now();
    }

    Clock::duration elapsed() const
    {
        std::lock_guard lock(m_lock);
        return Clock::now() - m_last;
    }

private:
    mutable std::mutex m_lock;
    Clock::time_point m_last;
};

} // namespace kestrelink
