#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct SwrContext;
struct AVFrame;
struct AVPacket;

namespace kestrelink::platform {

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

    AudioFileReader() = default;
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
    bool convert(const AVFrame* frame, std::vector<int16_t>& out);
    void release();

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_codec = nullptr;
    SwrContext* m_resampler = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int m_streamIndex = -1;
    int m_outputRate = 0;
    int m_outputChannels = 0;
    bool m_inputDone = false;
    bool m_decoderDrained = false;
    bool m_resamplerFlushed = false;
    SourceFormat m_source;
};

} // namespace kestrelink::platform
