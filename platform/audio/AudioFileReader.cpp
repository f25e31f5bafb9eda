#include "platform/audio/AudioFileReader.h"

#include "platform/audio/AudioFileReaderEngine.h"

namespace kestrelink::platform {

AudioFileReader::AudioFileReader() = default;
AudioFileReader::~AudioFileReader() = default;

std::expected<void, QString> AudioFileReader::open(const QString& path, int outputRate,
                                                   int outputChannels)
{
    m_source = {};
    if (!m_engine) {
        auto made = makeEngine<AudioFileReaderEngine>();
        if (!made)
            return std::unexpected(made.error());
        m_engine = std::move(*made);
    }
    auto opened = m_engine->open(path, outputRate, outputChannels);
    if (!opened)
        return std::unexpected(opened.error());
    m_source = *opened;
    return {};
}

bool AudioFileReader::read(std::vector<int16_t>& out, size_t maxFrames)
{
    return m_engine && m_engine->read(out, maxFrames);
}

std::expected<std::vector<int16_t>, QString> AudioFileReader::decodeAll(const QString& path,
                                                                         int outputRate,
                                                                         int outputChannels)
{
    AudioFileReader reader;
    if (auto opened = reader.open(path, outputRate, outputChannels); !opened)
        return std::unexpected(opened.error());
    std::vector<int16_t> samples;
    while (reader.read(samples, size_t(outputRate))) {
    }
    return samples;
}

} // namespace kestrelink::platform
