/*
 * An abstract interface that lets AacFileWriter hold and call an encoder without knowing its
 * concrete type.
 */
#pragma once

#include "platform/audio/AacFileWriter.h"
#include "platform/engines/EngineModules.h"

namespace kestrelink::platform {

// The encoder and muxer behind AacFileWriter, in the FFmpeg module; same contract.
class AacFileWriterEngine {
public:
    // Virtual because the writer's `unique_ptr` deletes the engine through this base.
    virtual ~AacFileWriterEngine() = default;
    virtual std::expected<void, QString> open(const QString& path, const AacFileWriter::Settings& settings) = 0;
    virtual std::expected<void, QString> write(const float* samples, size_t frames) = 0;
    virtual std::expected<void, QString> flush() = 0;
    virtual std::expected<void, QString> finish() = 0;
    virtual bool isOpen() const = 0;
    virtual int64_t framesWritten() const = 0;
    virtual int64_t primingFrames() const = 0;
};
// Callers of `makeEngine` name only the type; the module name is given here.
KESTRELINK_ENGINE_INTERFACE(AacFileWriterEngine, "ffmpeg")

} // namespace kestrelink::platform
