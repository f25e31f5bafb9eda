#pragma once

#include <QFuture>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelink {

// Cancels the work of one transcription run from any thread: the jobs on workers notice it
// between steps, and whatever they wait for (the retry gate, an upload, a recognition) is
// woken or stopped by the handlers they register.
class RunCancellation {
public:
    void cancel();
    bool isCancelled() const;

    // `handler` runs once on the cancelling thread when the run is cancelled, or at once when
    // it already is, unless it was removed before. It must be quick, and own what it uses.
    int addHandler(std::function<void()> handler);
    void removeHandler(int id);

private:
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    int m_nextID = 0;
    std::map<int, std::function<void()>> m_handlers;
};

// Blocks the calling worker until `future` has finished; none when it ended without a value
// or the run was cancelled, which also cancels the future (an upload stops sending).
template <typename T>
std::optional<T> awaitFuture(QFuture<T> future, RunCancellation& cancellation)
{
    struct Wake {
        std::mutex mutex;
        std::condition_variable condition;
        bool cancelled = false;
    };
    auto wake = std::make_shared<Wake>();
    const int handler = cancellation.addHandler([wake, future]() mutable {
        future.cancel();
        std::lock_guard lock(wake->mutex);
        wake->cancelled = true;
        wake->condition.notify_all();
    });
    {
        // A future offers no wake-up without an event loop: look at it every few milliseconds.
        std::unique_lock lock(wake->mutex);
        while (!wake->cancelled && !future.isFinished())
            wake->condition.wait_for(lock, std::chrono::milliseconds(5));
    }
    cancellation.removeHandler(handler);
    if (cancellation.isCancelled() || future.isCanceled() || future.resultCount() == 0)
        return std::nullopt;
    return future.result();
}

} // namespace kestrelink
