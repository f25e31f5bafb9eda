/*
 * Keeps a flag that is set once and the handlers waiting for it, both under one mutex.
 */
#include "core/meetings/RunCancellation.h"

#include <utility>

namespace kestrelink {

void RunCancellation::cancel()
{
    std::map<int, std::function<void()>> handlers;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        m_cancelled = true;
        // Taken out under the lock but run after it, so that a handler may call back into this
        // object without deadlock; removing a handler no longer stops it from here on.
        handlers = std::exchange(m_handlers, {});
    }
    for (auto& [id, handler] : handlers)
        handler();
}

bool RunCancellation::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

int RunCancellation::addHandler(std::function<void()> handler)
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_cancelled) {
            const int id = m_nextID++;
            m_handlers.emplace(id, std::move(handler));
            return id;
        }
    }
    handler();
    return -1;
}

void RunCancellation::removeHandler(int id)
{
    std::lock_guard lock(m_mutex);
    m_handlers.erase(id);
}

} // namespace kestrelink
