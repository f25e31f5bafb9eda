/*
 * Records a cancellation once under a mutex, wakes waiters and cancels the request in flight.
 */
#include "core/cloud/CloudCancellation.h"

namespace kestrelink {

CloudCancellation::CloudCancellation()
    : m_state(std::make_shared<State>())
{
}

void CloudCancellation::cancel() const
{
    HttpClient::SendHandle inFlight;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->cancelled)
            return;
        m_state->cancelled = true;
        inFlight = m_state->inFlight;
        m_state->changed.notify_all();
    }
    // Called on the copy after the lock is released, so the mutex is not held meanwhile.
    inFlight.cancel();
}

bool CloudCancellation::isCancelled() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->cancelled;
}

} // namespace kestrelink
