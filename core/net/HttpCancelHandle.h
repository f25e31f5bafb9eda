#pragma once

#include <memory>

namespace kestrelink {

class HttpExchange;

// Cancels one whole-body send of `HttpClient`. Copies share the send. Cancelling aborts the
// transfer (an upload stops sending at once) and drops the answer: the completion is not
// called once `cancel` has returned, unless it was already running. A default handle
// cancels nothing. The handle must not outlive the client that made it.
class HttpCancelHandle {
public:
    HttpCancelHandle() = default;

    // Callable from any thread, any number of times.
    void cancel() const;
    bool isCancelled() const;

private:
    friend class HttpClient;
    struct State;
    explicit HttpCancelHandle(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    std::shared_ptr<State> m_state;
};

} // namespace kestrelink
