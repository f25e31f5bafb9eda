#pragma once

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioTempo.h"
#include "platform/audio/PlaybackComposition.h"

#include <memory>
#include <vector>

namespace kestrelink::platform {

// Decodes the tracks of a composition together, a little at a time: each track as 32-bit
// float stereo at one rate (a mono track in both channels), scaled by 1/n for n tracks and
// summed, then stretched to the tempo. Used from one thread at a time.
class PlaybackMixer {
public:
    static constexpr int channels = 2;

    explicit PlaybackMixer(PlaybackComposition composition);
    ~PlaybackMixer();
    PlaybackMixer(const PlaybackMixer&) = delete;
    PlaybackMixer& operator=(const PlaybackMixer&) = delete;

    // The output rate: the highest rate among the tracks, so that nothing is lost.
    int sampleRate() const { return m_sampleRate; }

    // Goes to `seconds` of the composition, exactly, and plays on from there at `tempo`.
    // Opens the files on first use; false when none of them opens.
    bool start(double seconds, double tempo);
    // Appends up to about `frames` output frames to `out`; false at the end, with nothing
    // appended.
    bool read(std::vector<float>& out, size_t frames);

private:
    struct Track {
        PlaybackComposition::Track source;
        AudioFileReader reader;
        bool open = false;
        bool ended = false;
        // Decoded frames not mixed yet, from `consumed` on.
        std::vector<float> pending;
        size_t consumed = 0;
    };

    size_t available(const Track& track) const;

    PlaybackComposition m_composition;
    int m_sampleRate = 48000;
    std::vector<std::unique_ptr<Track>> m_tracks;
    bool m_opened = false;
    AudioTempo m_tempo;
    bool m_mediaEnded = false;
    bool m_finished = false;
    std::vector<float> m_mix;
};

} // namespace kestrelink::platform
