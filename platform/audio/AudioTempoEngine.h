#pragma once

#include "platform/audio/AudioTempo.h"
#include "platform/engines/EngineModules.h"

namespace kestrelink::platform {

// The time-stretching filter behind AudioTempo, in the FFmpeg module; same contract.
class AudioTempoEngine {
public:
    virtual ~AudioTempoEngine() = default;
    virtual std::expected<void, QString> open(int sampleRate, int channels, double tempo) = 0;
    virtual void process(const float* samples, size_t frames, std::vector<float>& out) = 0;
    virtual void finish(std::vector<float>& out) = 0;
};
KESTRELINK_ENGINE_INTERFACE(AudioTempoEngine, "ffmpeg")

} // namespace kestrelink::platform
