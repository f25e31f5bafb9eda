/*
 * Passes decoding to an engine created on first need and kept for later opens. `open` fixes the
 * sample format, and `read` then serves only the overload that matches it. The static helpers each
 * work through a temporary reader, so they share no state with any other.
 */
#include "platform/audio/AudioFileReader.h"

#include "platform/audio/AudioFileReaderEngine.h"

namespace kestrelink::platform {

AudioFileReader::AudioFileReader() = default;
AudioFileReader::~AudioFileReader() = default;

std::expected<void, QString> AudioFileReader::ensureEngine()
{
    if (m_engine)
        return {};
    auto made = makeEngine<AudioFileReaderEngine>();
    if (!made)
        return std::unexpected(made.error());
    m_engine = std::move(*made);
    return {};
}

std::expected<void, QString> AudioFileReader::open(const QString& path, int outputRate,
                                                   int outputChannels, SampleFormat format)
{
    // Cleared first, so a failed `open` doesn't leave the previous file's format in
    // `sourceFormat`.
    m_source = {};
    m_format = format;
    if (auto engine = ensureEngine(); !engine)
        return engine;
    auto opened = m_engine->open(path, outputRate, outputChannels, format);
    if (!opened)
        return std::unexpected(opened.error());
    m_source = *opened;
    return {};
}

bool AudioFileReader::read(std::vector<int16_t>& out, size_t maxFrames)
{
    // A reader opened for floats gives false here and leaves `out` untouched, just as if nothing
    // were left to read.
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
    // Each pass appends about one second: at an `outputRate` of 16000 it asks for 16000 frames.
    // The first false ends the loop.
    while (reader.read(samples, size_t(outputRate))) {
    }
    return samples;
}

std::expected<AudioFileReader::AudioStream, AudioFileReader::Failure>
AudioFileReader::inspect(const QString& path, Inspection depth)
{
    AudioFileReader reader;
    // Without an engine the file was never touched, so the failure is `unreadable` rather than
    // `fileSystem`, with the engine's message.
    if (auto engine = reader.ensureEngine(); !engine)
        return std::unexpected(Failure{Failure::Kind::unreadable, engine.error()});
    return reader.m_engine->inspect(path, depth);
}

} // namespace kestrelink::platform
