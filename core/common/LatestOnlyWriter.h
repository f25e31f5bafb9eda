#pragma once

#include "core/common/BackgroundPriority.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrelink {

// Runs writes of one file on a thread of its own, where every write replaces the whole file, so
// only the latest one matters: at most one write runs and one waits. A write started while
// another waits takes the waiting one's place, and the callers of the one replaced hear the
// outcome of the write that replaced it, which holds their content's successor. A caller
// either waits for the outcome or goes on and hears of it later.
template <typename Result>
class LatestOnlyWriter {
public:
    // Writes the file and says how it went; runs on the writer's thread. What it puts in `held`
    // is let go only once every caller has the answer (such as the file it replaced, whose
    // blocks the file system takes a while to release).
    using Job = std::function<Result(std::shared_ptr<void>& held)>;

    // `beforeEachWrite` runs on the writer's thread before every write that really reaches
    // the file: a test holds writes back with it, as a slow disk would.
    explicit LatestOnlyWriter(std::function<void()> beforeEachWrite = {})
        : m_beforeEachWrite(std::move(beforeEachWrite))
    {
        m_thread.setMaxThreadCount(1);
    }
    // Waits for every write started.
    ~LatestOnlyWriter() { waitForDone(); }
    LatestOnlyWriter(const LatestOnlyWriter&) = delete;
    LatestOnlyWriter& operator=(const LatestOnlyWriter&) = delete;

    // `done`, when given, runs on the writer's thread with the outcome before the future
    // finishes.
    QFuture<Result> write(Job job, std::function<void(const Result&)> done = {})
    {
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        std::lock_guard lock(m_mutex);
        if (!m_waiting)
            m_waiting.emplace();
        // The job waiting so far never runs: this one holds what it held and more.
        m_waiting->job = std::move(job);
        m_waiting->done.push_back(std::move(done));
        m_waiting->promises.push_back(std::move(promise));
        if (!m_running) {
            m_running = true;
            m_thread.start([this] { drain(); });
        }
        return future;
    }

    void waitForDone() { m_thread.waitForDone(); }

private:
    // The job to run next and everyone who waits for it.
    struct Waiting {
        Job job;
        std::vector<std::function<void(const Result&)>> done;
        std::vector<std::shared_ptr<QPromise<Result>>> promises;
    };

    // Runs on the writer's thread until nothing waits.
    void drain()
    {
        lowerThisThreadsPriority();
        for (;;) {
            Waiting next;
            {
                std::lock_guard lock(m_mutex);
                if (!m_waiting) {
                    m_running = false;
                    return;
                }
                next = std::move(*m_waiting);
                m_waiting.reset();
            }
            if (m_beforeEachWrite)
                m_beforeEachWrite();
            std::shared_ptr<void> held;
            const Result result = next.job(held);
            for (const auto& done : next.done) {
                if (done)
                    done(result);
            }
            for (const auto& promise : next.promises) {
                promise->addResult(result);
                promise->finish();
            }
        }
    }

    std::function<void()> m_beforeEachWrite;
    std::mutex m_mutex;
    std::optional<Waiting> m_waiting;
    bool m_running = false;
    QThreadPool m_thread;
};

} // namespace kestrelink
