/*
 * The interface through which PcmFileWriter reaches the code that writes its files, so that
 * callers of the writer need not include any engine header.
 */
#pragma once

#include "platform/audio/PcmFileWriter.h"
#include "platform/engines/EngineModules.h"

namespace kestrelink::platform {

// The muxers behind PcmFileWriter, in the FFmpeg module; same contract.
class PcmFileWriterEngine {
public:
    // Virtual because PcmFileWriter owns and deletes the engine through this base type.
    virtual ~PcmFileWriterEngine() = default;
    virtual std::expected<void, QString> open(const QString& path, const PcmFileWriter::Settings& settings) = 0;
    virtual std::expected<void, QString> write(const float* samples, size_t frames) = 0;
    virtual std::expected<void, QString> flush() = 0;
    virtual std::expected<void, QString> finish() = 0;
    virtual bool isOpen() const = 0;
    virtual int64_t framesWritten() const = 0;
};
KESTRELINK_ENGINE_INTERFACE(PcmFileWriterEngine, "ffmpeg")

} // namespace kestrelink::platform
