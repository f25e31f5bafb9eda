#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace kestrelink::platform {

// The last stretch of a track's audio that arrived during a pause, kept for when it ends: an
// output's monitor hands on its audio a little before it is played, and a capture placed anew
// at the resume may find its frames a little later than its count had them. Either way frames
// that arrived during the pause may belong after it, and left out with it they would leave a
// silence there. Not thread-safe: its owner guards it.
class PauseTail {
public:
    using Clock = std::chrono::steady_clock;

    // How far back from the moment a buffer arrives its frames are kept.
    static constexpr std::chrono::milliseconds span{100};

    struct Piece {
        Clock::time_point time;
        int channels = 1;
        std::vector<float> samples;
        size_t frames() const { return samples.size() / size_t(channels); }
    };

    explicit PauseTail(int sampleRate);

    // The first moment worth keeping of a buffer arriving `now` during the pause that began
    // at `pausedSince`.
    static Clock::time_point keptFrom(Clock::time_point pausedSince, Clock::time_point now);

    // Keeps the frames of `samples`, the first captured at `time`, captured from `from` on.
    void hold(Clock::time_point time, const float* samples, size_t frames, int channels, Clock::time_point from);
    // Hands back what was kept, in order, and forgets it. The capture hands on one unbroken run
    // of frames: when the frames that follow, first captured at `next`, begin within the span
    // of where the kept ones end, the kept ones go on right before them.
    std::vector<Piece> release(Clock::time_point next);

private:
    int m_sampleRate;
    std::vector<Piece> m_pieces;
};

} // namespace kestrelink::platform
