#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrelink::platform {

// When each frame of one record stream was captured, on the monotonic clock. The sound
// server's own account of the stream (how old the next frame to be read is) places the
// stream; the frames count on from there, since buffers arrive in bursts and a reader held
// up only delays them. The server is asked again twice a second: a stream that lost audio on
// its way (a device or a filter that could not keep up) or whose device runs at its own pace
// drifts from its count, and is placed anew once two accounts in a row find it drifted the
// same way by more than the server's jitter (by the lesser of the two): a busy server's
// accounts stray now and then by tens of milliseconds, for one account, either way.
//
// Such a correction starts with the audio captured from the moment of the account on, not
// with the next frame read: every stream of a meeting is asked on the same steps of the
// clock, so a hiccup of the whole server, which all of them see, moves them at about the same
// moment of sound rather than each at whatever its reading had reached (a stream delivered a
// tenth of a second at a time lags by as much). Used on the capture's thread only.
class CaptureTimeline {
public:
    using Clock = std::chrono::steady_clock;

    // Below this, an account that disagrees with the count is the server's jitter.
    static constexpr std::chrono::milliseconds tolerance{10};
    // How often the server is asked while the stream runs, on the same steps of the clock
    // for every stream.
    static constexpr std::chrono::milliseconds measurementInterval{500};

    // Frames read at once and the time of the first.
    struct Slice {
        Clock::time_point time;
        size_t frames = 0;
    };

    explicit CaptureTimeline(int sampleRate);

    // When the server should next be asked, after `now`: the next step of the interval.
    static Clock::time_point nextMeasurement(Clock::time_point now);

    // The next account places the stream whatever its count says: at its start, or after a
    // pause, when the count may no longer hold.
    void restart();
    // An account is wanted before the next frames are timed, and reading should wait for it.
    bool awaitsPlacement() const { return m_restart; }
    // The server's account at `now`: the next frame to be read was captured `age` before.
    // Returns how far the stream moves, when it does.
    std::optional<Clock::duration> measured(Clock::time_point now, Clock::duration age);
    // The server gave no account; the frames go on counting, or are placed by their arrival
    // when nothing placed them yet.
    void unmeasured();
    // The time of the next of `frames` read at `now`, and how many of them follow it without
    // a break (all of them, unless a correction starts among them); counts those.
    Slice take(size_t frames, Clock::time_point now);

    int64_t framesRead() const { return m_read; }

private:
    // Frame `frame` was captured at `time`.
    struct Anchor {
        Clock::time_point time;
        int64_t frame = 0;
    };

    Clock::duration lengthOf(int64_t frames) const;
    Clock::time_point timeOf(const Anchor& anchor, int64_t frame) const;

    int m_sampleRate;
    int64_t m_read = 0;
    bool m_restart = true;
    std::optional<Anchor> m_anchor;
    // A correction and the first frame it applies to.
    std::optional<Anchor> m_next;
    int64_t m_nextFrom = 0;
    // The drift the last account found, waiting for the next to bear it out.
    std::optional<Clock::duration> m_suspectedDrift;
};

} // namespace kestrelink::platform
