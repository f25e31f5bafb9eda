/*
 * Collects a sum of squares, a sample count and a peak under one mutex; `add` merges each block
 * into them, and `take` turns them into decibels and clears them for the next interval.
 */
#include "platform/audio/AudioLevelMeter.h"

#include <cmath>
#include <limits>

namespace kestrelink::platform {

AudioLevelMeter::Powers AudioLevelMeter::silence()
{
    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
    return {minusInfinity, minusInfinity};
}

void AudioLevelMeter::add(const float* samples, size_t count)
{
    // Summed in locals before the lock is taken, so a reader waits for the short merge and not for
    // the whole block.
    double sum = 0;
    float peak = 0;
    for (size_t i = 0; i < count; ++i) {
        const float s = std::fabs(samples[i]);
        sum += double(s) * double(s);
        if (s > peak)
            peak = s;
    }
    std::lock_guard lock(m_mutex);
    m_sumOfSquares += sum;
    m_count += count;
    if (peak > m_peak)
        m_peak = peak;
}

AudioLevelMeter::Powers AudioLevelMeter::take()
{
    std::lock_guard lock(m_mutex);
    if (m_count == 0)
        return m_last;
    // Samples 0.5 and -0.5 give a mean square of 0.25 and a peak of 0.5, both about -6.02 dB.
    const double meanSquare = m_sumOfSquares / double(m_count);
    // log10(0) is -inf, which the level mapping reads as silence.
    m_last = {float(10.0 * std::log10(meanSquare)), float(20.0 * std::log10(double(m_peak)))};
    m_sumOfSquares = 0;
    m_count = 0;
    m_peak = 0;
    return m_last;
}

void AudioLevelMeter::reset()
{
    std::lock_guard lock(m_mutex);
    m_sumOfSquares = 0;
    m_count = 0;
    m_peak = 0;
    m_last = silence();
}

} // namespace kestrelink::platform
