#pragma once

#include <optional>

namespace kestrelink {

// Smooths the recorder's voice level for display: a quick rise, a slower fall, and
// independent of how irregularly the levels arrive.
struct LiveVoiceEnvelope {
    double level = 0;
    std::optional<double> previousTime;

    // `time` in seconds on any steady scale; returns the smoothed level.
    double update(double input, double time);
};

} // namespace kestrelink
