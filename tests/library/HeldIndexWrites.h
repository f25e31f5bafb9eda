#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace kestrelink::test {

// Index writes held back, as a slow disk would, while the gate is shut (it starts shut);
// counted as they start and as they pass. Hand `hook` to the store as its
// `beforeEachIndexWrite`.
class HeldIndexWrites {
public:
    ~HeldIndexWrites() { release(); }
    std::function<void()> hook()
    {
        return [this] {
            std::unique_lock lock(m_mutex);
            ++m_started;
            // Bounded, so that a failed test never hangs its process.
            m_released.wait_for(lock, std::chrono::seconds(120), [this] { return m_open; });
            ++m_passed;
        };
    }
    // Shuts the gate again: the next write waits at it.
    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_released.notify_all();
    }
    int started()
    {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    int passed()
    {
        std::lock_guard lock(m_mutex);
        return m_passed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    int m_started = 0;
    int m_passed = 0;
};

} // namespace kestrelink::test
