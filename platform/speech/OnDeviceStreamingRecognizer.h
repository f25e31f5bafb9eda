#pragma once

#include "platform/speech/OnDeviceFileRecognizer.h"
#include "platform/speech/SpeechDecoderEngine.h"
#include "platform/speech/StreamingSpeechRecognizer.h"

#include <QStringList>

#include <functional>
#include <memory>

namespace kestrelink::platform {

// Streaming recognition with the speech model installed on this computer. The model is
// loaded on a worker thread of the recognizer's own as soon as the recognizer is made, and
// freed there when it is destroyed (which never waits for the worker); audio that arrives
// meanwhile waits in its request. A request ends as final when the decoder's voice detector
// falls after it heard speech.
class OnDeviceStreamingRecognizer final : public StreamingSpeechRecognizer {
public:
    struct Options {
        OnDeviceFileRecognizer::Model model;
        // The decoder, or none when the engine cannot be had; the installed engine's when empty.
        std::function<std::unique_ptr<SpeechDecoderEngine>()> makeDecoder;
        // A partial result goes out at most once per this much audio (0.1 s).
        size_t partialInterval = sampleRate / 10;
    };

    explicit OnDeviceStreamingRecognizer(Options options);
    ~OnDeviceStreamingRecognizer() override;

    std::shared_ptr<SpeechRecognitionRequest> beginRequest(ResultHandler onResult) override;

    // The locales that have a model in `modelRoot`, as identifiers such as "en-US".
    static QStringList installedLocales(const QString& modelRoot);

private:
    struct Shared;
    class Request;
    static void work(std::shared_ptr<Shared> shared, Options options);

    std::shared_ptr<Shared> m_shared;
};

} // namespace kestrelink::platform
