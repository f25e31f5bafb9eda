/*
 * Gives captured audio its times by counting frames from an anchor, and checks that count against
 * the server's accounts. `measured` sets the anchor or asks `m_correction` to make up a drift;
 * `take` runs the audio through that correction and counts what comes out. Between placements the
 * anchor stays put, so a correction shifts later times only through the number of frames handed
 * on.
 */
#include "platform/audio/CaptureTimeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrelink::platform {

CaptureTimeline::CaptureTimeline(int sampleRate, int channels)
    : m_sampleRate(sampleRate > 0 ? sampleRate : 1), m_correction(m_sampleRate, channels)
{
}

CaptureTimeline::Clock::time_point CaptureTimeline::nextMeasurement(Clock::time_point now)
{
    // At 1.2 s the step is 2 and the result 1.5 s; exactly at 1.5 s it is 2.0 s, so the result is
    // later than `now`.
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
    // Where the next frame read goes once the correction under way is made.
    const auto expected = [&] { return timeOf(*m_anchor, m_handed + m_correction.pending()); };
    if (!m_anchor || m_restart) {
        std::optional<Clock::duration> moved;
        if (m_anchor)
            moved = captured - expected();
        m_anchor = Anchor{captured, m_handed};
        m_correction.reset();
        m_agreeing.clear();
        m_settling.clear();
        m_restart = false;
        return moved;
    }
    // Positive when the audio was captured later than the count says.
    const Clock::duration drift = captured - expected();
    if (m_settling.size() < settlingAccounts) {
        m_settling.push_back(drift);
        if (m_settling.size() < settlingAccounts)
            return std::nullopt;
        std::vector<Clock::duration> sorted = m_settling;
        std::sort(sorted.begin(), sorted.end());
        // With an even number of accounts the middle two are averaged: 1, 2, 4 and 9 ms give 3 ms,
        // which is 144 frames at 48000 Hz.
        const Clock::duration median = (sorted[(sorted.size() - 1) / 2] + sorted[sorted.size() / 2]) / 2;
        if (median > -settlingTolerance && median < settlingTolerance)
            return std::nullopt;
        m_correction.correct(std::llround(std::chrono::duration<double>(median).count() * m_sampleRate));
        return median;
    }
    if (drift > -tolerance && drift < tolerance) {
        m_agreeing.clear();
        return std::nullopt;
    }
    // A drift the other way starts the run again, so the accounts in it share one sign.
    if (!m_agreeing.empty() && (m_agreeing.front() > Clock::duration::zero()) != (drift > Clock::duration::zero()))
        m_agreeing.clear();
    m_agreeing.push_back(drift);
    if (m_agreeing.size() < agreeingAccounts)
        return std::nullopt;
    // The smallest in size, sign kept: -14, -20, -13, -18, -16 and -15 ms move the stream by -13
    // ms.
    const Clock::duration moved = *std::min_element(m_agreeing.begin(), m_agreeing.end(), [](auto a, auto b) {
        return std::chrono::abs(a) < std::chrono::abs(b);
    });
    m_agreeing.clear();
    m_correction.correct(std::llround(std::chrono::duration<double>(moved).count() * m_sampleRate));
    return moved;
}

void CaptureTimeline::unmeasured()
{
    // Nothing to settle on: the half-second accounts will do.
    if (m_restart)
        m_settling.assign(settlingAccounts, Clock::duration::zero());
    m_restart = false;
}

CaptureTimeline::Slice CaptureTimeline::take(const float* samples, size_t frames, Clock::time_point now)
{
    if (!m_anchor) {
        // The last frame of what arrived was captured a moment ago.
        m_anchor = Anchor{now - lengthOf(int64_t(frames)), m_handed};
    }
    m_read += int64_t(frames);
    const DriftCorrection::Output out = m_correction.process(samples, frames);
    // Timed before `m_handed` grows, since the slice starts at the first frame not yet handed on.
    const Slice slice{timeOf(*m_anchor, m_handed), out.samples, out.frames};
    m_handed += int64_t(out.frames);
    return slice;
}

CaptureTimeline::Clock::duration CaptureTimeline::lengthOf(int64_t frames) const
{
    // Whole seconds apart, so that a day of frames neither overflows nor loses a nanosecond.
    const int64_t seconds = frames / m_sampleRate;
    // At 48000 Hz, 50000 frames are 1 s and a rest of 2000, or 41666666 ns.
    const int64_t rest = frames % m_sampleRate;
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(rest * 1'000'000'000 / m_sampleRate));
}

CaptureTimeline::Clock::time_point CaptureTimeline::timeOf(const Anchor& anchor, int64_t frame) const
{
    return anchor.time + lengthOf(frame - anchor.frame);
}

} // namespace kestrelink::platform
