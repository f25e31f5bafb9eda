#include "platform/audio/CaptureTimeline.h"

#include <algorithm>
#include <utility>

namespace kestrelink::platform {

CaptureTimeline::CaptureTimeline(int sampleRate) : m_sampleRate(sampleRate > 0 ? sampleRate : 1) {}

CaptureTimeline::Clock::time_point CaptureTimeline::nextMeasurement(Clock::time_point now)
{
    const int64_t step = now.time_since_epoch() / measurementInterval;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>((step + 1) * measurementInterval));
}

void CaptureTimeline::restart()
{
    m_restart = true;
}

std::optional<CaptureTimeline::Clock::duration> CaptureTimeline::measured(Clock::time_point now, Clock::duration age)
{
    const Clock::time_point captured = now - age;
    if (!m_anchor || m_restart) {
        std::optional<Clock::duration> moved;
        if (m_anchor)
            moved = captured - timeOf(m_next ? *m_next : *m_anchor, m_read);
        m_anchor = Anchor{captured, m_read};
        m_next.reset();
        m_suspectedDrift.reset();
        m_restart = false;
        return moved;
    }
    // Against the latest belief, a correction still to come included.
    const Clock::time_point expected = timeOf(m_next ? *m_next : *m_anchor, m_read);
    const Clock::duration drift = captured - expected;
    if (drift > -tolerance && drift < tolerance) {
        m_suspectedDrift.reset();
        return std::nullopt;
    }
    const std::optional<Clock::duration> suspected = std::exchange(m_suspectedDrift, std::nullopt);
    if (!suspected || (*suspected > Clock::duration::zero()) != (drift > Clock::duration::zero())) {
        m_suspectedDrift = drift;
        return std::nullopt;
    }
    const Clock::duration moved = std::chrono::abs(*suspected) < std::chrono::abs(drift) ? *suspected : drift;
    // The frames captured before `now` are still timed as before: the first one after it is
    // `age` of frames on from the next one to be read.
    const auto ahead = std::max<int64_t>(0, int64_t(std::chrono::duration<double>(age).count() * m_sampleRate));
    m_next = Anchor{expected + moved, m_read};
    m_nextFrom = m_read + ahead;
    return moved;
}

void CaptureTimeline::unmeasured()
{
    m_restart = false;
}

CaptureTimeline::Slice CaptureTimeline::take(size_t frames, Clock::time_point now)
{
    if (!m_anchor) {
        // The last frame of what arrived was captured a moment ago.
        m_anchor = Anchor{now - lengthOf(int64_t(frames)), m_read};
    }
    if (m_next && m_read >= m_nextFrom) {
        m_anchor = *m_next;
        m_next.reset();
    }
    Slice slice{timeOf(*m_anchor, m_read), frames};
    if (m_next && m_read + int64_t(frames) > m_nextFrom)
        slice.frames = size_t(m_nextFrom - m_read);
    m_read += int64_t(slice.frames);
    return slice;
}

CaptureTimeline::Clock::duration CaptureTimeline::lengthOf(int64_t frames) const
{
    // Whole seconds apart, so that a day of frames neither overflows nor loses a nanosecond.
    const int64_t seconds = frames / m_sampleRate;
    const int64_t rest = frames % m_sampleRate;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1'000'000'000 / m_sampleRate));
}

CaptureTimeline::Clock::time_point CaptureTimeline::timeOf(const Anchor& anchor, int64_t frame) const
{
    return anchor.time + lengthOf(frame - anchor.frame);
}

} // namespace kestrelink::platform
