#pragma once

#include "platform/audio/AudioFileReader.h"
#include "platform/engines/EngineModules.h"

namespace kestrelink::platform {

// The demuxer, decoder and resampler behind AudioFileReader, in the FFmpeg module; same
// contract. `open` gives what the file holds; `read` appends samples of the opened format.
class AudioFileReaderEngine {
public:
    virtual ~AudioFileReaderEngine() = default;
    virtual std::expected<AudioFileReader::SourceFormat, QString>
    open(const QString& path, int outputRate, int outputChannels, AudioFileReader::SampleFormat format) = 0;
    virtual bool read(std::vector<int16_t>& out, size_t maxFrames) = 0;
    virtual bool read(std::vector<float>& out, size_t maxFrames) = 0;
    virtual std::expected<void, QString> seek(int64_t frame) = 0;
    virtual std::expected<AudioFileReader::AudioStream, AudioFileReader::Failure>
    inspect(const QString& path, AudioFileReader::Inspection depth) = 0;
};
KESTRELINK_ENGINE_INTERFACE(AudioFileReaderEngine, "ffmpeg")

} // namespace kestrelink::platform
