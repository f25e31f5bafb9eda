#pragma once

#include <chrono>
#include <optional>

namespace kestrelink {

// The monotonic clock of meeting detection's samples and sightings.
using MeetingClock = std::chrono::steady_clock;

// Turns the activity samples of a linked meeting into the one decision that the meeting has
// ended: its application has had no audio for `silence`. A pause in sampling longer than
// `gap` starts the silence over, and an undetermined sample counts as activity, so a
// recording is never stopped on a guess.
struct MeetingEndDetection {
    struct Rules {
        std::chrono::milliseconds gap{10'000};
        std::chrono::milliseconds silence{90'000};
    };

    // When the current run of silent samples began; none while active or undetermined.
    std::optional<MeetingClock::time_point> inactiveSince;
    // When the previous sample was taken; none before the first.
    std::optional<MeetingClock::time_point> lastSample;

    // Takes the sample `active` (none: undetermined) taken at `now`; true once the meeting
    // has ended, and on every silent sample after that.
    bool update(std::optional<bool> active, MeetingClock::time_point now, const Rules& rules);
    bool update(std::optional<bool> active, MeetingClock::time_point now) { return update(active, now, Rules{}); }
};

} // namespace kestrelink
