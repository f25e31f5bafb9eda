#pragma once

#include <QtGlobal>

#include <functional>

class QVariantAnimation;

namespace kestrelink {

// Time as the notch panel sees it: delayed work and the running of its animations. The panel's
// rules (close fallbacks, resign-key checks, stale completions) are about time, so they run
// against this and not against the wall clock directly.
class NotchClock {
public:
    using TaskId = quint64;

    virtual ~NotchClock() = default;

    // Runs `task` once after `delaySeconds` unless cancelled first. Ids are never 0.
    virtual TaskId schedule(double delaySeconds, std::function<void()> task) = 0;
    virtual void cancel(TaskId task) = 0;

    // Runs `animation` from its start after `delaySeconds`; `finished` runs when it reached its
    // end (not when it is stopped or deleted before).
    virtual void play(QVariantAnimation* animation, double delaySeconds,
                      std::function<void()> finished) = 0;

    // Ends `animation` for good, started or not: it neither runs on nor completes, and is
    // deleted once control returns to the event loop.
    virtual void discard(QVariantAnimation* animation) = 0;
};

} // namespace kestrelink
