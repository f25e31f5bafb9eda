#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrelink::platform {

// A speech decoder loaded with one model: one utterance at a time, 16 kHz mono samples.
// Not thread-safe; its owner uses it from one thread.
class SpeechDecoder {
public:
    virtual ~SpeechDecoder() = default;
    // False when the engine cannot be set up with these files.
    virtual bool load(const QString& acousticModel, const QString& languageModel,
                      const QString& dictionary) = 0;
    virtual bool startUtterance() = 0;
    // False when the engine could not take the samples.
    virtual bool process(const int16_t* samples, size_t count) = 0;
    virtual void endUtterance() = 0;
    // The best hypothesis so far (during an utterance) or of the last utterance; empty for
    // silence.
    virtual QString hypothesis() = 0;
    // The engine's voice detector hears speech in the audio processed last.
    virtual bool inSpeech() = 0;
};

// The installed engine's decoder (pocketsphinx).
std::unique_ptr<SpeechDecoder> makeSpeechDecoder();

} // namespace kestrelink::platform
