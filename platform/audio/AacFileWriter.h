#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>

namespace kestrelink::platform {

class AacFileWriterEngine;

// Writes AAC into an ".m4a" as fragmented MP4. The index travels with every fragment,
// so a file cut short by a crash or a power loss stays readable up to its last complete
// fragment. Each fragment reaches the system as soon as it is complete, and the disk about
// once a second: a crash of the program costs at most the fragment being filled, a power
// loss about a second more.
class AacFileWriter {
public:
    struct Settings {
        int sampleRate = 44100;
        int channels = 1;
        int bitRate = 96000;
        // Length of one fragment: what a crash of the program can cost, at most.
        int64_t fragmentMicroseconds = 250'000;
        // Complete fragments are handed to the disk once this much sound has passed since
        // the last time: the most a power loss can cost beyond the fragment being filled.
        int64_t syncMicroseconds = 1'000'000;
    };

    AacFileWriter();
    ~AacFileWriter();
    AacFileWriter(const AacFileWriter&) = delete;
    AacFileWriter& operator=(const AacFileWriter&) = delete;

    // Creates or overwrites `path`, readable by its owner only, and writes the file header.
    std::expected<void, QString> open(const QString& path, const Settings& settings);
    // Interleaved float samples, `frames` per channel.
    std::expected<void, QString> write(const float* samples, size_t frames);
    // Writes out the fragment in progress and hands it to the disk; the encoder keeps only
    // its last few milliseconds.
    std::expected<void, QString> flush();
    // Encodes what is pending, writes the closing index and closes the file.
    std::expected<void, QString> finish();

    bool isOpen() const;
    // Frames accepted so far.
    int64_t framesWritten() const;
    // Frames of the encoder's priming at the start of the open file: a decoder gives this
    // many before the first frame written, since the file cannot say so until its index is
    // rewritten at the end, which a file written as it records never has.
    int64_t primingFrames() const;

private:
    // The encoder of the FFmpeg module, made by the first open.
    std::unique_ptr<AacFileWriterEngine> m_engine;
};

} // namespace kestrelink::platform
