#pragma once

#include "platform/engines/EngineModules.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace kestrelink::platform {

// A pocketsphinx decoder, in the pocketsphinx module: one model, one utterance at a time,
// 16 kHz mono samples.
class SpeechDecoderEngine {
public:
    virtual ~SpeechDecoderEngine() = default;
    // False when the engine cannot be set up with these files.
    virtual bool load(const QString& acousticModel, const QString& languageModel,
                      const QString& dictionary) = 0;
    virtual bool startUtterance() = 0;
    // False when the engine could not take the samples.
    virtual bool process(const int16_t* samples, size_t count) = 0;
    virtual void endUtterance() = 0;
    // The best hypothesis so far (during an utterance) or of the last utterance, as the
    // engine spells it; empty for silence.
    virtual QString hypothesis() = 0;
    // The engine's voice detector hears speech in the audio processed last.
    virtual bool inSpeech() = 0;
};
KESTRELINK_ENGINE_INTERFACE(SpeechDecoderEngine, "pocketsphinx")

} // namespace kestrelink::platform
