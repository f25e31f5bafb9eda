#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace kestrelink {

// A call scheduled for later. Destroying the handle cancels the call if it has not run.
class ScheduledCall {
public:
    virtual ~ScheduledCall() = default;
};

// Runs work after a delay on the calling thread's event loop. Timing logic takes one of these
// so that tests can decide when "later" is.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::unique_ptr<ScheduledCall> callAfter(std::chrono::milliseconds delay,
                                                     std::function<void()> work) = 0;

    // The event-loop scheduler (precise single-shot timers) shared by the process.
    static Scheduler& eventLoop();
};

} // namespace kestrelink
