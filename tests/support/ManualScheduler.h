#pragma once

#include "core/common/Scheduler.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrelink::test {

// Runs scheduled calls only when the test says so.
class ManualScheduler final : public Scheduler {
public:
    struct Pending {
        std::chrono::milliseconds delay;
        std::function<void()> work;
        bool cancelled = false;
    };
    class Handle final : public ScheduledCall {
    public:
        explicit Handle(std::shared_ptr<Pending> pending) : m_pending(std::move(pending)) {}
        ~Handle() override { m_pending->cancelled = true; }

    private:
        std::shared_ptr<Pending> m_pending;
    };

    std::unique_ptr<ScheduledCall> callAfter(std::chrono::milliseconds delay,
                                             std::function<void()> work) override
    {
        auto pending = std::make_shared<Pending>(Pending{delay, std::move(work)});
        m_calls.push_back(pending);
        ++scheduledCount;
        return std::make_unique<Handle>(pending);
    }

    // Runs every call still wanted; true when at least one ran.
    bool fireAll()
    {
        auto calls = std::move(m_calls);
        m_calls.clear();
        bool ran = false;
        for (const auto& call : calls) {
            if (!call->cancelled) {
                call->work();
                ran = true;
            }
        }
        return ran;
    }
    // Runs the calls still wanted that were scheduled with `delay`, in order; calls they
    // schedule wait for the next round. True when at least one ran.
    bool fire(std::chrono::milliseconds delay)
    {
        std::vector<std::shared_ptr<Pending>> due;
        for (const auto& call : m_calls) {
            if (!call->cancelled && call->delay == delay)
                due.push_back(call);
        }
        std::erase_if(m_calls, [&](const auto& call) {
            return std::find(due.begin(), due.end(), call) != due.end();
        });
        for (const auto& call : due) {
            if (!call->cancelled)
                call->work();
        }
        return !due.empty();
    }
    // The delays of the calls still wanted, in the order they were scheduled.
    std::vector<std::chrono::milliseconds> pendingDelays() const
    {
        std::vector<std::chrono::milliseconds> delays;
        for (const auto& call : m_calls) {
            if (!call->cancelled)
                delays.push_back(call->delay);
        }
        return delays;
    }
    size_t pendingCount() const
    {
        return size_t(std::count_if(m_calls.begin(), m_calls.end(),
                                    [](const auto& call) { return !call->cancelled; }));
    }

    int scheduledCount = 0;

private:
    std::vector<std::shared_ptr<Pending>> m_calls;
};

} // namespace kestrelink::test
