#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kestrelink::test {

// Holds the library's index writes back, as a slow disk would: passed as the store's
// `beforeEachIndexWrite`, every write waits while the hold is on. A caller that wrongly waits
// for a held write on the interface thread would wait for ever, so a held write gives up after
// a minute and remembers it did: the test then fails instead of hanging.
class IndexWriteHold {
public:
    void hold()
    {
        const std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_held = false;
        }
        m_changed.notify_all();
    }
    // A write has reached the hold and waits there now.
    bool isHoldingWrite() const
    {
        const std::lock_guard lock(m_mutex);
        return m_waiting > 0;
    }
    // A write waited out the whole minute: something waited for it while the hold was on.
    bool gaveUp() const
    {
        const std::lock_guard lock(m_mutex);
        return m_gaveUp;
    }

    // Run on the index writer's thread before each write.
    void operator()()
    {
        std::unique_lock lock(m_mutex);
        ++m_waiting;
        if (!m_changed.wait_for(lock, std::chrono::minutes(1), [this] { return !m_held; }))
            m_gaveUp = true;
        --m_waiting;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_gaveUp = false;
    int m_waiting = 0;
};

} // namespace kestrelink::test
