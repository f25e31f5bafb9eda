#pragma once

#include "core/ai/TranscriptionResult.h"
#include "core/meetings/MeetingFailure.h"
#include "core/meetings/RunCancellation.h"

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelink {

// The time the retry gate waits by. The real one is the monotonic clock; tests drive their own.
class RetryClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~RetryClock() = default;
    virtual TimePoint now() const = 0;
    // Sleeps on `wake` (with `lock` held on entry and on return) until `deadline` or until
    // woken; returning early is fine, the caller looks again.
    virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                           TimePoint deadline) = 0;

    static RetryClock& steady();
};

// The shared back-off of one transcription run: every attempt of every part passes the gate
// first, so that a rate limit or an outage that one part meets holds back all of them. The
// provider calls themselves run outside the gate, side by side. Thread-safe; one per run.
class MeetingTranscriptionRetry {
public:
    // One provider call; it blocks its worker until the answer.
    using Attempt = std::function<TranscriptResult()>;
    using Result = std::expected<QString, MeetingFailure>;

    // `secondsUnit` is how long one second of the policy lasts (tests shrink it).
    explicit MeetingTranscriptionRetry(std::shared_ptr<RunCancellation> cancellation,
                                       std::chrono::duration<double> secondsUnit = std::chrono::seconds(1),
                                       RetryClock& clock = RetryClock::steady());
    ~MeetingTranscriptionRetry();
    MeetingTranscriptionRetry(const MeetingTranscriptionRetry&) = delete;
    MeetingTranscriptionRetry& operator=(const MeetingTranscriptionRetry&) = delete;

    // Up to three attempts, each after the gate opens; the text, "" when nobody spoke, the
    // last error, or the cancellation.
    Result run(const Attempt& attempt);

    // How long to wait after `attempt` (0, 1, …) failed with `error`; none when it is final.
    static std::optional<double> retryDelay(const TranscriptionFailure& error, int attempt);
    // No attempt starts before `seconds` from now; the gate never moves back.
    void postpone(double seconds);
    RetryClock::TimePoint notBefore() const;

private:
    struct Gate {
        mutable std::mutex mutex;
        std::condition_variable wake;
        RetryClock::TimePoint notBefore = RetryClock::TimePoint::min();
    };

    std::shared_ptr<RunCancellation> m_cancellation;
    std::chrono::duration<double> m_unit;
    RetryClock& m_clock;
    std::shared_ptr<Gate> m_gate;
    int m_cancelHandler = -1;
};

} // namespace kestrelink
