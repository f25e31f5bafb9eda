/*
 * Holds audio that arrives while a track is paused and hands it back at the resume, moved to join
 * what follows. keptFrom gives the cut-off that hold takes as `from`; hold copies the frames after
 * it, and release empties the store.
 */
#include "platform/audio/PauseTail.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kestrelink::platform {

namespace {

// More than this is no monitor's lead but a stream misplaced: not kept.
constexpr double kLongestSeconds = 1.0;

} // namespace

PauseTail::PauseTail(int sampleRate) : m_sampleRate(sampleRate > 0 ? sampleRate : 1) {}

PauseTail::Clock::time_point PauseTail::keptFrom(Clock::time_point pausedSince, Clock::time_point now)
{
    return std::max(pausedSince, now - span);
}

void PauseTail::hold(Clock::time_point time, const float* samples, size_t frames, int channels,
                     Clock::time_point from)
{
    if (channels <= 0 || !samples)
        return;
    size_t first = 0;
    if (from > time) {
        const double late = std::chrono::duration<double>(from - time).count() * m_sampleRate;
        // A cut-off 10 ms into a buffer at 44100 Hz skips 441 frames; the small allowance stops a
        // rounding error just above 441 from costing one more.
        first = late >= double(frames) ? frames : size_t(std::ceil(late - 1e-6));
    }
    if (first >= frames)
        return;
    size_t kept = 0;
    for (const Piece& piece : m_pieces)
        kept += piece.frames();
    // The limit covers all pieces together: a buffer that would pass it is dropped whole, the
    // earlier pieces stay.
    if (double(kept + frames - first) > kLongestSeconds * m_sampleRate)
        return;
    Piece piece;
    piece.time = time
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(first) / m_sampleRate));
    piece.channels = channels;
    piece.samples.assign(samples + first * size_t(channels), samples + frames * size_t(channels));
    m_pieces.push_back(std::move(piece));
}

std::vector<PauseTail::Piece> PauseTail::release(Clock::time_point next)
{
    std::vector<Piece> pieces = std::exchange(m_pieces, {});
    if (pieces.empty())
        return pieces;
    const Piece& last = pieces.back();
    const Clock::duration gap = next - last.time
        - std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(double(last.frames()) / m_sampleRate));
    // A last piece at 0 ms lasting 20 ms, followed by frames at 25 ms, moves every piece 5 ms
    // later, which keeps their spacing.
    if (std::chrono::abs(gap) <= span) {
        for (Piece& piece : pieces)
            piece.time += gap;
    }
    return pieces;
}

} // namespace kestrelink::platform
