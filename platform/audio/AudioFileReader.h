#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace kestrelink::platform {

class AudioFileReaderEngine;

// Decodes the first audio stream of any file FFmpeg reads into samples at the rate and
// channel count the caller asks for, as 16-bit integers or as floats. A mono file read as
// stereo has its one channel in both at full level. A file cut short ends where its readable
// audio ends.
class AudioFileReader {
public:
    enum class SampleFormat { int16, float32 };

    // What the file itself holds.
    struct SourceFormat {
        QString codecName;
        int sampleRate = 0;
        int channels = 0;
        // Frames at the file's own rate as its container states them; -1 when it does not
        // say (a stream cut short, a file written as it was recorded).
        int64_t frames = -1;
    };

    // Why a file that opens as a container cannot be read: it has no audio stream.
    static inline const QString noAudioStream = QStringLiteral("The file holds no audio");

    // Why a file could not be looked into.
    struct Failure {
        enum class Kind {
            // The system refused the file (missing, no permission): `message` is its sentence.
            fileSystem,
            // The file opened, but FFmpeg cannot make sense of its content.
            unreadable,
        };
        Kind kind = Kind::unreadable;
        QString message;
    };

    // What `inspect` found. A file that opened but holds no audio stream has `hasAudio` false.
    struct AudioStream {
        bool hasAudio = false;
        int sampleRate = 0;
        int channels = 0;
        // Length of the audio, from the packets themselves when they were counted (a file cut
        // short by a crash, or still being written, has no length in its header).
        double seconds = 0;
    };

    enum class Inspection { header, countPackets };

    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    std::expected<void, QString> open(const QString& path, int outputRate, int outputChannels,
                                      SampleFormat format = SampleFormat::int16);
    const SourceFormat& sourceFormat() const { return m_source; }

    // Appends up to about `maxFrames` decoded frames to `out`; false once nothing is left.
    // Each reads only in the format the file was opened with.
    bool read(std::vector<int16_t>& out, size_t maxFrames);
    bool read(std::vector<float>& out, size_t maxFrames);
    // Moves to `frame` (at the output rate): the next read begins exactly there, with the
    // samples a read from the start gives there. A frame past the end leaves nothing to read.
    std::expected<void, QString> seek(int64_t frame);

    // The whole file in one go.
    static std::expected<std::vector<int16_t>, QString> decodeAll(const QString& path, int outputRate,
                                                                  int outputChannels);

    // Looks into a file without decoding it.
    static std::expected<AudioStream, Failure> inspect(const QString& path, Inspection depth);

private:
    std::expected<void, QString> ensureEngine();

    // The decoder of the FFmpeg module, made by the first open.
    std::unique_ptr<AudioFileReaderEngine> m_engine;
    SourceFormat m_source;
    SampleFormat m_format = SampleFormat::int16;
};

} // namespace kestrelink::platform
