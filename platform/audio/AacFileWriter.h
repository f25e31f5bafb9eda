#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVIOContext;
struct AVAudioFifo;
struct AVFrame;
struct AVPacket;
struct AVStream;

namespace kestrelink::platform {

// Writes AAC into an ".m4a" as fragmented MP4. The index travels with every fragment,
// so a file cut short by a crash or a power loss stays readable up to its last complete
// fragment; each fragment is handed to the disk as soon as it is written.
class AacFileWriter {
public:
    struct Settings {
        int sampleRate = 44100;
        int channels = 1;
        int bitRate = 96000;
        // Length of one fragment.
        int64_t fragmentMicroseconds = 1'000'000;
    };

    AacFileWriter() = default;
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Creates or overwrites `path`, readable by its owner only, and writes the file header.
    std::expected<void, QString> open(const QString& path, const Settings& settings);
    // Interleaved float samples, `frames` per channel.
    std::expected<void, QString> write(const float* samples, size_t frames);
    // Encodes what is pending, writes the closing index and closes the file.
    std::expected<void, QString> finish();

    bool isOpen() const { return m_format != nullptr; }
    // Frames accepted so far.
    int64_t framesWritten() const { return m_framesIn; }

private:
    std::expected<void, QString> encode(AVFrame* frame);
    std::expected<void, QString> drainFifo(bool final);
    std::expected<void, QString> syncToDisk();
    void release();

    static int writePacket(void* opaque, uint8_t* data, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    Settings m_settings;
    int m_fd = -1;
    bool m_ioFailed = false;
    bool m_unsynced = false;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    AVCodecContext* m_codec = nullptr;
    AVAudioFifo* m_fifo = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    int64_t m_framesIn = 0;
    int64_t m_nextPts = 0;
    std::vector<float> m_planar;
};

} // namespace kestrelink::platform
