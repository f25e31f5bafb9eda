#pragma once

#include <array>

namespace kestrelink {

// The bloom of an opening surface: an underdamped spring (natural frequency 28 rad/s, damping
// ratio 0.72) that overshoots its target by about 3.8 % before it settles, sampled at fixed
// steps so that the animation replays the same keyframes every time.
class NotchSpring {
public:
    static constexpr double duration = 0.36;
    static constexpr int sampleCount = 37;

    // Spring progress after `seconds`, 0 at the start; the last sample is pinned to 1.
    static double progressAt(double seconds);

    // s_0 … s_36, taken every duration / 36 seconds.
    static const std::array<double, sampleCount>& samples();
};

} // namespace kestrelink
