/*
 * Repeats one part's provider call until it gives a text, fails for good or the run is cancelled,
 * and shares the waiting between all callers of one object. `run` sleeps under the gate's mutex
 * until the shared time has come, lets the mutex go and makes the attempt. `retryDelay` then sorts
 * a failure into final or worth repeating, and `postpone` moves the shared time forward, which the
 * next pass of the loop waits for. A cancellation handler wakes the sleepers early.
 */
#include "core/meetings/MeetingTranscriptionRetry.h"

#include "core/meetings/MeetingLog.h"
#include "core/net/NetworkError.h"

#include <algorithm>
#include <cmath>

namespace kestrelink {

namespace {

class SteadyRetryClock final : public RetryClock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, TimePoint deadline) override
    {
        // The mutex is released during the sleep, so `postpone` and the cancellation handler can
        // take it meanwhile.
        wake.wait_until(lock, deadline);
    }
};

// The platform's network failures that pass by themselves.
std::optional<double> networkDelay(const UnderlyingError& error, double base)
{
    if (error.domain != QLatin1StringView(networkErrorDomain))
        return std::nullopt;
    switch (error.code) {
    case NetworkError::timedOut:
    case NetworkError::networkConnectionLost:
    case NetworkError::cannotConnectToHost:
    case NetworkError::notConnectedToInternet:
        return base;
    default:
        return std::nullopt;
    }
}

} // namespace

RetryClock& RetryClock::steady()
{
    static SteadyRetryClock clock;
    return clock;
}

MeetingTranscriptionRetry::MeetingTranscriptionRetry(std::shared_ptr<RunCancellation> cancellation,
                                                     std::chrono::duration<double> secondsUnit, RetryClock& clock)
    : m_cancellation(std::move(cancellation))
    , m_unit(secondsUnit)
    , m_clock(clock)
    , m_gate(std::make_shared<Gate>())
{
    // Captures the gate and not `this`: `cancel` calls handlers it has already taken out of its
    // map, so this one may still run after the destructor removed it.
    m_cancelHandler = m_cancellation->addHandler([gate = m_gate] {
        // Taking the mutex keeps the wake-up from falling between a sleeper's look at the
        // cancelled flag and its wait, where it would be lost.
        std::lock_guard lock(gate->mutex);
        gate->wake.notify_all();
    });
}

MeetingTranscriptionRetry::~MeetingTranscriptionRetry()
{
    m_cancellation->removeHandler(m_cancelHandler);
}

std::optional<double> MeetingTranscriptionRetry::retryDelay(const TranscriptionFailure& error, int attempt)
{
    if (attempt > 1 || attempt < 0)
        return std::nullopt;
    // 1 s after the first failure, 2 s after the second; the third, attempt 2, has already
    // returned as final.
    const double base = std::pow(2.0, attempt);
    if (const auto* ai = std::get_if<AIServiceError>(&error.error)) {
        switch (ai->kind()) {
        case AIServiceError::Kind::networkError:
            return networkDelay(ai->underlying(), base);
        case AIServiceError::Kind::serverError:
            return base;
        case AIServiceError::Kind::rateLimited: {
            const double retryAfter = ai->retryAfter().value_or(0);
            // On attempt 1 an answer asking for 30 s gives 30, one asking for 0.5 s gives the base
            // of 2.
            return std::isfinite(retryAfter) ? std::max(base, retryAfter) : base;
        }
        default:
            return std::nullopt;
        }
    }
    if (const auto* system = std::get_if<UnderlyingError>(&error.error))
        return networkDelay(*system, base);
    return std::nullopt;
}

void MeetingTranscriptionRetry::postpone(double seconds)
{
    // No answer asks for more than a day; the bound keeps the clock arithmetic finite.
    constexpr double longest = 86400.0;
    const double scaled = std::clamp(seconds, 0.0, longest) * m_unit.count();
    const auto delay = std::chrono::duration_cast<RetryClock::TimePoint::duration>(std::chrono::duration<double>(scaled));
    std::lock_guard lock(m_gate->mutex);
    m_gate->notBefore = std::max(m_gate->notBefore, m_clock.now() + delay);
}

RetryClock::TimePoint MeetingTranscriptionRetry::notBefore() const
{
    std::lock_guard lock(m_gate->mutex);
    return m_gate->notBefore;
}

MeetingTranscriptionRetry::Result MeetingTranscriptionRetry::run(const Attempt& attempt)
{
    for (int number = 0;; ++number) {
        {
            std::unique_lock lock(m_gate->mutex);
            // Another part may move the gate while this one sleeps: look again on every wake.
            while (!m_cancellation->isCancelled() && m_clock.now() < m_gate->notBefore)
                m_clock.waitUntil(lock, m_gate->wake, m_gate->notBefore);
        }
        if (m_cancellation->isCancelled())
            return std::unexpected(MeetingFailure::cancellation());
        const TranscriptResult result = attempt();
        // Looked at again so that a text or error arriving after the cancellation is dropped and
        // starts no retry.
        if (m_cancellation->isCancelled())
            return std::unexpected(MeetingFailure::cancellation());
        if (result)
            return *result;
        if (result.error().isDictationError(DictationError::noAudioCaptured))
            return QString();
        const std::optional<double> delay = retryDelay(result.error(), number);
        if (!delay)
            return std::unexpected(MeetingFailure{result.error().description()});
        qCInfo(meetingLog(), "Transcription part retried attempt=%d delay=%.1f", number + 1, *delay);
        postpone(*delay);
    }
}

} // namespace kestrelink
