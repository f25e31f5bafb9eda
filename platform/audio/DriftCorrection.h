#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrelink::platform {

// Moves a stream's audio against its count of frames without cutting a hole into sound or
// moving a piece of it: a correction is made at a quiet moment, where silence is lengthened
// or shortened, and meanwhile by playing the audio a little slower or faster, so that what
// was captured stays whole and in its order. Used on the capture's thread only.
class DriftCorrection {
public:
    // Softer than this on every channel is quiet (-48 dBFS): a room's hum, not a voice.
    static constexpr float quietLevel = 1.0f / 256;
    // How long the audio must have been quiet before silence is added or taken there: a
    // pause between words, and longer than the sound server's own short breaks in a sound.
    static constexpr double quietSeconds = 0.1;
    // How much slower or faster the audio plays while a correction is under way: one frame
    // in a hundred, a pitch that moves by a sixth of a semitone.
    static constexpr int64_t stretchPerMille = 10;

    // The frames handed on for one buffer: the buffer itself when nothing is corrected.
    struct Output {
        const float* samples = nullptr;
        size_t frames = 0;
    };

    DriftCorrection(int sampleRate, int channels);

    // `frames` more frames to hand on than were captured (fewer, when negative), added to
    // what is still to be made.
    void correct(int64_t frames);
    // Frames still to be added (taken, when negative), rounded toward zero.
    int64_t pending() const;
    // Forgets what was still to be made: the stream is placed anew.
    void reset();

    // Hands on one buffer of interleaved samples; the output stays valid until the next call.
    Output process(const float* samples, size_t frames);

private:
    // A frame position in parts of a frame, so that a stretch ends on a whole frame exactly.
    static constexpr int64_t kUnit = int64_t(1) << 20;

    void emit(const float* previous, const float* current, int64_t weight);

    int m_channels;
    int64_t m_quietFrames;
    // Still to be made, in parts of a frame: more frames when positive.
    int64_t m_pending = 0;
    // Where the next frame handed on lies, against the next frame captured (0: that frame; a
    // negative part: between it and the one before).
    int64_t m_position = 0;
    // The quiet frames in a row up to the last one captured.
    int64_t m_quietRun = 0;
    std::vector<float> m_previous;
    std::vector<float> m_out;
};

} // namespace kestrelink::platform
