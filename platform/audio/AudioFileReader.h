#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace kestrelink::platform {

class AudioFileReaderEngine;

// Decodes the first audio stream of any file FFmpeg reads into 16-bit samples at the rate
// and channel count the caller asks for. A file cut short ends where its readable audio ends.
class AudioFileReader {
public:
    // What the file itself holds.
    struct SourceFormat {
        QString codecName;
        int sampleRate = 0;
        int channels = 0;
    };

    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    std::expected<void, QString> open(const QString& path, int outputRate, int outputChannels);
    const SourceFormat& sourceFormat() const { return m_source; }

    // Appends up to about `maxFrames` decoded frames to `out`; false once nothing is left.
    bool read(std::vector<int16_t>& out, size_t maxFrames);

    // The whole file in one go.
    static std::expected<std::vector<int16_t>, QString> decodeAll(const QString& path, int outputRate,
                                                                  int outputChannels);

private:
    // The decoder of the FFmpeg module, made by the first open.
    std::unique_ptr<AudioFileReaderEngine> m_engine;
    SourceFormat m_source;
};

} // namespace kestrelink::platform
