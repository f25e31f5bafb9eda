#pragma once

#include "platform/audio/DriftCorrection.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrelink::platform {

// When each frame of one record stream was captured, on the monotonic clock. The sound
// server's own account of the stream (how old the next frame to be read is) places the
// stream; the frames count on from there, since buffers arrive in bursts and a reader held
// up only delays them. The server is asked again twice a second: a stream whose device runs
// at its own pace, or whose audio was lost on its way before the server counted it, drifts
// from its count, and is corrected once six accounts in a row, three seconds, find it off the
// same way by more than the accounts' own wander, by the least of the six. A busy server's
// accounts stray by tens of milliseconds, either way, for a second and a half at a time; an
// output's monitor on PulseAudio is placed up to 10 ms late by its accounts for many seconds
// while its audio is in step. A drift that is real stays. Right after the
// stream is placed, the next few accounts are asked for at once, one a delivery, and move it
// by the median of what they find: one account may be off by several milliseconds.
//
// A correction never cuts a hole into the sound or moves a piece of it (see DriftCorrection):
// the audio handed on stays one unbroken run of frames whose times follow each other, and
// only placing the stream afresh, at its start or after a pause (where what is captured has
// no place), starts a new run. A gap the server itself reports is the capture's to fill with
// silence of its length. Used on the capture's thread only.
class CaptureTimeline {
public:
    using Clock = std::chrono::steady_clock;

    // Below this, an account that disagrees with the count is the server's own wander.
    static constexpr std::chrono::milliseconds tolerance{12};
    // Accounts in a row that must find the stream off the same way before it is corrected:
    // longer than a busy server's accounts stray together.
    static constexpr size_t agreeingAccounts = 6;
    // Accounts asked for one a delivery after the stream is placed, and how far off their
    // median must find it to move it.
    static constexpr size_t settlingAccounts = 4;
    static constexpr std::chrono::microseconds settlingTolerance{500};
    // How often the server is asked while the stream runs, on the same steps of the clock
    // for every stream.
    static constexpr std::chrono::milliseconds measurementInterval{500};

    // Frames handed on at once and the time of the first.
    struct Slice {
        Clock::time_point time;
        const float* samples = nullptr;
        size_t frames = 0;
    };

    explicit CaptureTimeline(int sampleRate, int channels = 1);

    // When the server should next be asked, after `now`: the next step of the interval.
    static Clock::time_point nextMeasurement(Clock::time_point now);

    // The next account places the stream whatever its count says: at its start, or after a
    // pause, when the count may no longer hold.
    void restart();
    // An account is wanted before the next frames are timed, and reading should wait for it.
    bool awaitsPlacement() const { return m_restart; }
    // An account is wanted with the next delivery, whatever the schedule says.
    bool settling() const { return !m_restart && m_settling.size() < settlingAccounts; }
    // The server's account at `now`: the next frame to be read was captured `age` before.
    // Returns how far the stream is to move, when it does: at once when it is placed afresh,
    // otherwise as its audio goes on.
    std::optional<Clock::duration> measured(Clock::time_point now, Clock::duration age);
    // The server gave no account; the frames go on counting, or are placed by their arrival
    // when nothing placed them yet.
    void unmeasured();
    // `frames` of interleaved `samples` read at `now`: the audio to hand on, corrected where a
    // drift is being made up, and the time of its first frame. Valid until the next call.
    Slice take(const float* samples, size_t frames, Clock::time_point now);

    int64_t framesRead() const { return m_read; }
    // Frames handed on so far: those read, and those a correction added or took.
    int64_t framesHanded() const { return m_handed; }

private:
    // Frame `frame` handed on was captured at `time`.
    struct Anchor {
        Clock::time_point time;
        int64_t frame = 0;
    };

    Clock::duration lengthOf(int64_t frames) const;
    Clock::time_point timeOf(const Anchor& anchor, int64_t frame) const;

    int m_sampleRate;
    int64_t m_read = 0;
    int64_t m_handed = 0;
    bool m_restart = true;
    std::optional<Anchor> m_anchor;
    DriftCorrection m_correction;
    // The drifts the last accounts found the same way, waiting for the next to bear them out.
    std::vector<Clock::duration> m_agreeing;
    // The drifts the accounts right after the placement found; full once it settled.
    std::vector<Clock::duration> m_settling;
};

} // namespace kestrelink::platform
