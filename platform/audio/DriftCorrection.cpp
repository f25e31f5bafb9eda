#include "platform/audio/DriftCorrection.h"

#include <algorithm>
#include <cmath>

namespace kestrelink::platform {

DriftCorrection::DriftCorrection(int sampleRate, int channels)
    : m_channels(std::max(1, channels)),
      m_quietFrames(std::max<int64_t>(1, std::llround(quietSeconds * std::max(1, sampleRate)))),
      m_previous(size_t(m_channels), 0.0f)
{
}

void DriftCorrection::correct(int64_t frames)
{
    m_pending += frames * kUnit;
}

int64_t DriftCorrection::pending() const
{
    return m_pending / kUnit;
}

void DriftCorrection::reset()
{
    // A stretch cut short leaves the next frame a part of a frame off, which no one hears.
    m_pending = 0;
    m_position = 0;
}

void DriftCorrection::emit(const float* previous, const float* current, int64_t weight)
{
    if (weight >= kUnit) {
        m_out.insert(m_out.end(), current, current + m_channels);
        return;
    }
    const float share = float(double(weight) / double(kUnit));
    for (int c = 0; c < m_channels; ++c)
        m_out.push_back(previous[c] + (current[c] - previous[c]) * share);
}

DriftCorrection::Output DriftCorrection::process(const float* samples, size_t frames)
{
    if (frames == 0)
        return {samples, 0};
    const auto channels = size_t(m_channels);
    const auto isQuiet = [&](const float* frame) {
        return std::all_of(frame, frame + channels, [](float s) { return std::abs(s) <= quietLevel; });
    };
    if (m_pending == 0 && m_position == 0) {
        // Nothing to correct: the buffer goes on as it is, and only its quiet end is counted,
        // for a correction that may begin with the next one.
        size_t quietTail = 0;
        while (quietTail < frames && isQuiet(samples + (frames - 1 - quietTail) * channels))
            ++quietTail;
        m_quietRun = quietTail == frames ? m_quietRun + int64_t(frames) : int64_t(quietTail);
        std::copy_n(samples + (frames - 1) * channels, channels, m_previous.begin());
        return {samples, frames};
    }

    const int64_t stretch = kUnit * stretchPerMille / 1000;
    m_out.clear();
    m_out.reserve((frames + frames / 50 + 1) * channels);
    for (size_t i = 0; i < frames; ++i) {
        const float* current = samples + i * channels;
        const float* previous = i == 0 ? m_previous.data() : current - channels;
        m_quietRun = isQuiet(current) ? m_quietRun + 1 : 0;
        // Well inside a quiet stretch the whole frames still to be made are made at once:
        // silence is lengthened there, or this quiet frame is not handed on.
        if (m_quietRun > m_quietFrames) {
            if (m_pending >= kUnit) {
                const int64_t whole = m_pending / kUnit;
                m_out.insert(m_out.end(), size_t(whole) * channels, 0.0f);
                m_pending -= whole * kUnit;
            } else if (m_pending <= -kUnit) {
                m_position += kUnit;
                m_pending += kUnit;
            }
        }
        // The frames handed on that lie between the previous frame captured and this one,
        // a little closer together (more frames) or further apart while a correction lasts.
        while (m_position <= 0) {
            emit(previous, current, m_position + kUnit);
            int64_t step = kUnit;
            if (m_pending > 0) {
                const int64_t part = std::min(m_pending, stretch);
                step -= part;
                m_pending -= part;
            } else if (m_pending < 0) {
                const int64_t part = std::min(-m_pending, stretch);
                step += part;
                m_pending += part;
            }
            m_position += step;
        }
        m_position -= kUnit;
    }
    std::copy_n(samples + (frames - 1) * channels, channels, m_previous.begin());
    return {m_out.data(), m_out.size() / channels};
}

} // namespace kestrelink::platform
