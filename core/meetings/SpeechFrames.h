#pragma once

#include <cmath>
#include <cstdint>

namespace kestrelink::SpeechFrames {

// The speech file of a meeting runs at 16,000 mono frames a second.
inline constexpr int rate = 16000;

// Seconds to the nearest whole frame, halves away from zero: 0.00003125 s is frame 1.
inline int64_t fromSeconds(double seconds)
{
    return int64_t(std::llround(seconds * rate));
}

inline double toSeconds(int64_t frames)
{
    return double(frames) / rate;
}

} // namespace kestrelink::SpeechFrames
