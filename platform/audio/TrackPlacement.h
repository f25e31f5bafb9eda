#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrelink::platform {

// Where the frames of one track of a recording go in its file. Frame 0 is the recording's
// origin, which every track shares; a frame goes where the moment it was captured lies, with
// the pauses before it left out. What was captured before the origin or during a pause has
// no place, so a pause leaves no gap in the file and both tracks leave out the same moments,
// however late their audio arrives. Not thread-safe: its owner guards it.
class TrackPlacement {
public:
    using Clock = std::chrono::steady_clock;

    // A stretch of consecutive frames of a buffer, and the file frame the first goes to.
    struct Run {
        size_t first = 0;
        size_t frames = 0;
        int64_t position = 0;
        friend bool operator==(const Run&, const Run&) = default;
    };

    TrackPlacement(Clock::time_point origin, int sampleRate);

    // A second pause keeps the moment of the first.
    void pause(Clock::time_point at);
    void resume(Clock::time_point at);
    // The moment the pause under way began.
    std::optional<Clock::time_point> pausedSince() const;

    // The file frame of `time`: where a pause began for a moment inside it, and 0 before the
    // origin.
    int64_t positionAt(Clock::time_point time) const;
    // The runs of a buffer of `frames` whose first frame was captured at `time`.
    std::vector<Run> place(Clock::time_point time, size_t frames) const;

private:
    struct Pause {
        Clock::time_point from;
        std::optional<Clock::time_point> to;
    };

    double secondsOf(Clock::duration duration) const;
    // The first frame of the buffer at or after `time`, clamped to the buffer.
    size_t frameAt(Clock::time_point start, size_t frames, Clock::time_point time) const;

    Clock::time_point m_origin;
    int m_sampleRate;
    std::vector<Pause> m_pauses;
};

} // namespace kestrelink::platform
