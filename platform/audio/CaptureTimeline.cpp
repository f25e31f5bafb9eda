#include "platform/audio/CaptureTimeline.h"

namespace kestrelink::platform {

CaptureTimeline::CaptureTimeline(int sampleRate) : m_sampleRate(sampleRate > 0 ? sampleRate : 1) {}

void CaptureTimeline::restart()
{
    m_restart = true;
}

bool CaptureTimeline::measurementDue(Clock::time_point now)
{
    const int64_t step = now.time_since_epoch() / measurementInterval;
    if (step == m_lastStep)
        return false;
    m_lastStep = step;
    return true;
}

std::optional<CaptureTimeline::Clock::duration> CaptureTimeline::measured(Clock::time_point now, Clock::duration age)
{
    const Clock::time_point captured = now - age;
    m_lastStep = now.time_since_epoch() / measurementInterval;
    std::optional<Clock::duration> moved;
    if (m_anchorTime && !m_restart) {
        const Clock::duration drift = captured - timeOf(m_read);
        if (drift > -tolerance && drift < tolerance)
            return std::nullopt;
        moved = drift;
    } else if (m_anchorTime) {
        moved = captured - timeOf(m_read);
    }
    m_anchorTime = captured;
    m_anchorFrame = m_read;
    m_restart = false;
    return moved;
}

void CaptureTimeline::unmeasured()
{
    m_restart = false;
}

CaptureTimeline::Clock::time_point CaptureTimeline::take(size_t frames, Clock::time_point now)
{
    if (!m_anchorTime) {
        // The last frame of what arrived was captured a moment ago.
        m_anchorTime = now - lengthOf(int64_t(frames));
        m_anchorFrame = m_read;
    }
    const Clock::time_point time = timeOf(m_read);
    m_read += int64_t(frames);
    return time;
}

CaptureTimeline::Clock::duration CaptureTimeline::lengthOf(int64_t frames) const
{
    // Whole seconds apart, so that a day of frames neither overflows nor loses a nanosecond.
    const int64_t seconds = frames / m_sampleRate;
    const int64_t rest = frames % m_sampleRate;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1'000'000'000 / m_sampleRate));
}

CaptureTimeline::Clock::time_point CaptureTimeline::timeOf(int64_t frame) const
{
    return *m_anchorTime + lengthOf(frame - m_anchorFrame);
}

} // namespace kestrelink::platform
