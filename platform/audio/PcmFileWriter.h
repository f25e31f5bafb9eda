#pragma once

#include <QString>

#include <cstdint>
#include <expected>
#include <memory>

namespace kestrelink::platform {

class PcmFileWriterEngine;

// Writes uncompressed audio into a CAF or WAV file, readable by its owner only. A CAF file
// states its data as running to the end of the file until it is finished, so one cut short by
// a crash plays up to its last synced block.
class PcmFileWriter {
public:
    enum class Container { caf, wav };
    enum class Encoding { float32, int16 };
    struct Settings {
        Container container = Container::wav;
        Encoding encoding = Encoding::int16;
        int sampleRate = 16000;
        int channels = 1;
        // Hands what was written to the disk after about this many frames; 0: only at the end.
        int64_t syncEveryFrames = 0;
    };

    PcmFileWriter();
    ~PcmFileWriter();
    PcmFileWriter(const PcmFileWriter&) = delete;
    PcmFileWriter& operator=(const PcmFileWriter&) = delete;

    // Creates or overwrites `path` and writes the file header.
    std::expected<void, QString> open(const QString& path, const Settings& settings);
    // Interleaved float samples, `frames` per channel; 16-bit files take them rounded and
    // clipped.
    std::expected<void, QString> write(const float* samples, size_t frames);
    // Hands what was written to the system without waiting for the disk: a crash of the
    // program no longer loses it, a power loss still may.
    std::expected<void, QString> flush();
    // Completes the header, syncs the file to the disk and closes it.
    std::expected<void, QString> finish();

    bool isOpen() const;
    int64_t framesWritten() const;

private:
    std::unique_ptr<PcmFileWriterEngine> m_engine;
};

} // namespace kestrelink::platform
