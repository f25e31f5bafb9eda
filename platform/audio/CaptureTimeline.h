#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrelink::platform {

// When each frame of one record stream was captured, on the monotonic clock. The sound
// server's own account of the stream (how old the next frame to be read is) places the
// stream; the frames count on from there, since buffers arrive in bursts and a reader held
// up only delays them. The server is asked again twice a second: a stream that lost audio
// upstream (a device or a filter that could not keep up) or whose device runs at its own
// pace drifts from its count, and is placed anew once that drift passes the server's own
// jitter. Used on the capture's thread only.
class CaptureTimeline {
public:
    using Clock = std::chrono::steady_clock;

    // Below this, a measurement that disagrees with the count is the server's jitter.
    static constexpr std::chrono::milliseconds tolerance{10};
    // How often the server is asked while the stream runs: on the same steps of the clock
    // for every stream, so that two streams of one server see its hiccups at the same time.
    static constexpr std::chrono::milliseconds measurementInterval{500};

    explicit CaptureTimeline(int sampleRate);

    // The next measurement places the stream whatever its count says: its start, or after a
    // pause, when the count may no longer hold.
    void restart();
    // A measurement is wanted before the next frames are timed, and reading should wait
    // for it.
    bool awaitsPlacement() const { return m_restart; }
    // A measurement is due at `now`; true once for each step of the interval.
    bool measurementDue(Clock::time_point now);
    // The server's account at `now`: the next frame to be read was captured `age` before.
    // Returns how far the stream moved, when it did.
    std::optional<Clock::duration> measured(Clock::time_point now, Clock::duration age);
    // The server gave no account; the frames go on counting, or are placed by their arrival
    // when nothing placed them yet.
    void unmeasured();
    // The time of the first of `frames` read at `now`; counts them.
    Clock::time_point take(size_t frames, Clock::time_point now);

    int64_t framesRead() const { return m_read; }

private:
    Clock::duration lengthOf(int64_t frames) const;
    Clock::time_point timeOf(int64_t frame) const;

    int m_sampleRate;
    int64_t m_read = 0;
    bool m_restart = true;
    int64_t m_lastStep = -1;
    // Frame `anchorFrame` was captured at `anchorTime`.
    std::optional<Clock::time_point> m_anchorTime;
    int64_t m_anchorFrame = 0;
};

} // namespace kestrelink::platform
