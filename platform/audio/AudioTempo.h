#pragma once

#include <QString>

#include <cstddef>
#include <expected>
#include <memory>
#include <vector>

namespace kestrelink::platform {

class AudioTempoEngine;

// Plays interleaved float audio faster or slower without changing its pitch. At tempo 1 the
// samples pass through untouched, and the FFmpeg module is not loaded for it.
class AudioTempo {
public:
    AudioTempo();
    ~AudioTempo();
    AudioTempo(const AudioTempo&) = delete;
    AudioTempo& operator=(const AudioTempo&) = delete;

    // Starts afresh: nothing fed before comes out. Tempo from 0.5 to 2.
    std::expected<void, QString> open(int sampleRate, int channels, double tempo);
    double tempo() const { return m_tempo; }

    // Feeds `frames` frames and appends the frames ready to `out`.
    void process(const float* samples, size_t frames, std::vector<float>& out);
    // No more input: appends what the filter still holds.
    void finish(std::vector<float>& out);

private:
    // The filter of the FFmpeg module, made by the first open at a tempo other than 1.
    std::unique_ptr<AudioTempoEngine> m_engine;
    double m_tempo = 1.0;
    int m_channels = 1;
};

} // namespace kestrelink::platform
