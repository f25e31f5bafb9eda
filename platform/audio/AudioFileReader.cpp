#include "platform/audio/AudioFileReader.h"

#include "platform/audio/AudioFileReaderEngine.h"

namespace kestrelink::platform {

AudioFileReader::AudioFileReader() = default;
AudioFileReader::~AudioFileReader() = default;

std::expected<void, QString> AudioFileReader::open(const QString& path, int outputRate,
                                                   int outputChannels, SampleFormat format)
{
    m_source = {};
    m_format = format;
    if (!m_engine) {
        auto made = makeEngine<AudioFileReaderEngine>();
        if (!made)
            return std::unexpected(made.error());
        m_engine = std::move(*made);
    }
    auto opened = m_engine->open(path, outputRate, outputChannels, format);
    if (!opened)
        return std::unexpected(opened.error());
    m_source = *opened;
    return {};
}

bool AudioFileReader::read(std::vector<int16_t>& out, size_t maxFrames)
{
    return m_engine && m_format == SampleFormat::int16 && m_engine->read(out, maxFrames);
}

bool AudioFileReader::read(std::vector<float>& out, size_t maxFrames)
{
    return m_engine && m_format == SampleFormat::float32 && m_engine->read(out, maxFrames);
}

std::expected<void, QString> AudioFileReader::seek(int64_t frame)
{
    if (!m_engine)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    return m_engine->seek(frame);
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
