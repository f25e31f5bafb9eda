/*
 * Maps capture times to frames of a recording's file by taking off the pauses that lie before
 * them. The pauses form a list in which at most the last is open; pause() and resume() extend and
 * close it, and positionAt() and place() read it. place() cuts a captured buffer at the origin and
 * at the pauses, then asks positionAt() where each piece that is left goes.
 */
#include "platform/audio/TrackPlacement.h"

#include <algorithm>
#include <cmath>

namespace kestrelink::platform {

TrackPlacement::TrackPlacement(Clock::time_point origin, int sampleRate)
    : m_origin(origin), m_sampleRate(sampleRate > 0 ? sampleRate : 1)
{
}

void TrackPlacement::pause(Clock::time_point at)
{
    if (pausedSince())
        return;
    m_pauses.push_back(Pause{std::max(at, m_origin), std::nullopt});
}

void TrackPlacement::resume(Clock::time_point at)
{
    if (!m_pauses.empty() && !m_pauses.back().to)
        m_pauses.back().to = std::max(at, m_pauses.back().from);
}

std::optional<TrackPlacement::Clock::time_point> TrackPlacement::pausedSince() const
{
    if (m_pauses.empty() || m_pauses.back().to)
        return std::nullopt;
    return m_pauses.back().from;
}

double TrackPlacement::secondsOf(Clock::duration duration) const
{
    return std::chrono::duration<double>(duration).count();
}

int64_t TrackPlacement::positionAt(Clock::time_point time) const
{
    if (time <= m_origin)
        return 0;
    Clock::duration left = time - m_origin;
    // A pause takes off only its part before `time`. At 48000 Hz with a pause from 2 s to 5 s, 6 s
    // gives 6 - 3 = 3 s, frame 144000, and 4 s gives 4 - 2 = 2 s, frame 96000.
    for (const Pause& pause : m_pauses) {
        if (time <= pause.from)
            break;
        const Clock::time_point to = pause.to.value_or(Clock::time_point::max());
        left -= std::min(time, to) - pause.from;
    }
    return std::llround(secondsOf(left) * m_sampleRate);
}

size_t TrackPlacement::frameAt(Clock::time_point start, size_t frames, Clock::time_point time) const
{
    if (time <= start)
        return 0;
    // The small subtraction keeps a rounding error from pushing a whole number up: 480.0000001
    // stays frame 480 and does not become 481.
    const double exact = std::ceil(secondsOf(time - start) * m_sampleRate - 1e-6);
    return exact >= double(frames) ? frames : size_t(exact);
}

std::vector<TrackPlacement::Run> TrackPlacement::place(Clock::time_point time, size_t frames) const
{
    // The stretches of the buffer that have no place: before the origin, and each pause.
    std::vector<std::pair<size_t, size_t>> leftOut;
    leftOut.emplace_back(0, frameAt(time, frames, m_origin));
    for (const Pause& pause : m_pauses) {
        const size_t from = frameAt(time, frames, pause.from);
        const size_t to = pause.to ? frameAt(time, frames, *pause.to) : frames;
        if (to > from)
            leftOut.emplace_back(from, to);
    }
    std::vector<Run> runs;
    size_t next = 0;
    const auto keep = [&](size_t until) {
        if (until <= next)
            return;
        const Clock::time_point at =
            time + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(next) / m_sampleRate));
        runs.push_back(Run{next, until - next, positionAt(at)});
    };
    for (const auto& [from, to] : leftOut) {
        keep(from);
        next = std::max(next, to);
    }
    keep(frames);
    return runs;
}

} // namespace kestrelink::platform
