/*
 * Copies audio straight through at tempo 1 and hands it to an engine otherwise; `m_tempo`, set by
 * `open`, picks the path for `process` and `finish`.
 */
#include "platform/audio/AudioTempo.h"

#include "platform/audio/AudioTempoEngine.h"

namespace kestrelink::platform {

AudioTempo::AudioTempo() = default;
// Defined here because destroying `m_engine` needs the complete engine type, which the header only
// declares.
AudioTempo::~AudioTempo() = default;

std::expected<void, QString> AudioTempo::open(int sampleRate, int channels, double tempo)
{
    m_tempo = tempo;
    m_channels = channels;
    if (tempo == 1.0)
        return {};
    if (!m_engine) {
        auto made = makeEngine<AudioTempoEngine>();
        if (!made) {
            // With the tempo back at 1, `process` passes audio through after a failed open.
            m_tempo = 1.0;
            return std::unexpected(made.error());
        }
        m_engine = std::move(*made);
    }
    auto opened = m_engine->open(sampleRate, channels, tempo);
    if (!opened)
        m_tempo = 1.0;
    return opened;
}

void AudioTempo::process(const float* samples, size_t frames, std::vector<float>& out)
{
    if (m_tempo == 1.0 || !m_engine) {
        out.insert(out.end(), samples, samples + frames * size_t(m_channels));
        return;
    }
    m_engine->process(samples, frames, out);
}

void AudioTempo::finish(std::vector<float>& out)
{
    if (m_tempo != 1.0 && m_engine)
        m_engine->finish(out);
}

} // namespace kestrelink::platform
