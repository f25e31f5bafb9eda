/*
 * Turns several audio files into one stereo stream at a chosen tempo. start opens the readers
 * once, moves them all to the same frame and resets the end flags; read then tops up each track's
 * pending samples, sums them into one block and passes it through the tempo stage. It must follow
 * a start, which is also the way to play on after the end.
 */
#include "platform/audio/PlaybackMixer.h"

#include "core/common/Logging.h"

#include <algorithm>
#include <cmath>

namespace kestrelink::platform {

PlaybackMixer::PlaybackMixer(PlaybackComposition composition)
    : m_composition(std::move(composition))
{
    // The member's default rate stays when no track states one above 0.
    int highest = 0;
    for (const auto& track : m_composition.tracks)
        highest = std::max(highest, track.sampleRate);
    if (highest > 0)
        m_sampleRate = highest;
}

PlaybackMixer::~PlaybackMixer() = default;

size_t PlaybackMixer::available(const Track& track) const
{
    // Both counts are in samples: 10 pending with 4 consumed leave 3 stereo frames.
    return (track.pending.size() - track.consumed) / channels;
}

bool PlaybackMixer::start(double seconds, double tempo)
{
    // Opening is tried once; a file that fails keeps its place in m_tracks and so still counts in
    // the gain.
    if (!m_opened) {
        m_opened = true;
        for (const auto& source : m_composition.tracks) {
            auto track = std::make_unique<Track>();
            track->source = source;
            const auto opened = track->reader.open(source.path, m_sampleRate, channels,
                                                   AudioFileReader::SampleFormat::float32);
            if (opened)
                track->open = true;
            else
                qCWarning(Logger::app()) << "Playback cannot open" << source.path << opened.error();
            m_tracks.push_back(std::move(track));
        }
    }
    // Every reader delivers at m_sampleRate, so one frame number is the same moment in all: 1.5 s
    // at 48000 Hz is frame 72000. A negative position becomes 0.
    const auto frame = int64_t(std::llround(std::max(0.0, seconds) * m_sampleRate));
    bool anyOpen = false;
    for (const auto& track : m_tracks) {
        track->pending.clear();
        track->consumed = 0;
        // A track that did not open or cannot seek counts as ended, so read asks nothing of it.
        track->ended = !track->open || !track->reader.seek(frame);
        anyOpen = anyOpen || track->open;
    }
    m_mediaEnded = false;
    m_finished = false;
    if (const auto stretched = m_tempo.open(m_sampleRate, channels, tempo); !stretched)
        qCWarning(Logger::app()) << "Playback plays at normal speed:" << stretched.error();
    return anyOpen;
}

bool PlaybackMixer::read(std::vector<float>& out, size_t frames)
{
    const size_t before = out.size();
    // The tempo stage may take a block and append nothing yet, so this repeats until something
    // comes out or the end is reached; false can then only mean the end.
    while (out.size() == before && !m_finished) {
        // Once the tracks are used up, the tempo stage still hands over what it holds, a single
        // time.
        if (m_mediaEnded) {
            m_tempo.finish(out);
            m_finished = true;
            break;
        }
        // Media frames for `frames` output frames at this tempo.
        const auto wanted = size_t(std::ceil(double(frames) * m_tempo.tempo()));
        size_t longest = 0;
        for (const auto& track : m_tracks) {
            while (!track->ended && available(*track) < wanted) {
                // Mixed samples are removed only when more must be decoded; until then moving the
                // offset is enough.
                if (track->consumed > 0) {
                    track->pending.erase(track->pending.begin(),
                                         track->pending.begin() + std::ptrdiff_t(track->consumed));
                    track->consumed = 0;
                }
                if (!track->reader.read(track->pending, wanted - available(*track)))
                    track->ended = true;
            }
            longest = std::max(longest, std::min(available(*track), wanted));
        }
        // Nothing left in any track ends the media. `frames` must be above 0, since a request for
        // none would look the same here.
        if (longest == 0) {
            m_mediaEnded = true;
            continue;
        }
        // Every track counts in the level, also one that has ended: the gain of the others does
        // not jump when the shorter file runs out.
        const float gain = 1.0f / float(m_tracks.size());
        // The block is as long as the longest track's share, and a shorter one adds nothing to the
        // rest. With two tracks, samples of 0.8 and 0.6 give 0.7.
        m_mix.assign(longest * channels, 0.0f);
        for (const auto& track : m_tracks) {
            const size_t take = std::min(available(*track), longest);
            const float* samples = track->pending.data() + track->consumed;
            for (size_t i = 0; i < take * channels; ++i)
                m_mix[i] += samples[i] * gain;
            track->consumed += take * channels;
        }
        m_tempo.process(m_mix.data(), longest, out);
    }
    return out.size() > before;
}

} // namespace kestrelink::platform
