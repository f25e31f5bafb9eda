#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

namespace kestrelink {

// The time source and the timers of text capture. Every wait of a capture or a paste is a
// timer on the event loop, never a blocking sleep; tests drive this with a clock of their own.
class TextCaptureClock {
public:
    using TimerId = quint64;

    virtual ~TextCaptureClock() = default;

    // Monotonic time since an arbitrary origin.
    virtual std::chrono::milliseconds now() const = 0;

    // Runs `callback` once on the owner's thread after `delay`.
    virtual TimerId schedule(std::chrono::milliseconds delay, std::function<void()> callback) = 0;

    // Drops a timer that has not fired yet; harmless for one that fired or is unknown.
    virtual void cancel(TimerId timer) = 0;
};

} // namespace kestrelink
