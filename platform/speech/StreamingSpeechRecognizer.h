#pragma once

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink::platform {

// Why a streaming recognition request ended without (more) words.
enum class StreamingRecognitionError {
    // The speech model cannot be loaded: its files are missing or broken.
    modelUnusable,
    // The decoder would not begin an utterance.
    decoderFailed,
    // The utterance ended without a single word.
    noSpeech,
    // The decoder failed while it listened.
    recognitionFailed,
};

// A short name and a number for log lines.
const char* errorName(StreamingRecognitionError error);
int errorCode(StreamingRecognitionError error);

struct StreamingRecognitionResult {
    // The words heard so far in this request (partial) or all of them (final).
    QString text;
    bool isFinal = false;
    std::optional<StreamingRecognitionError> error;
};

// One utterance of a streaming recognition. Audio goes in from any thread.
class SpeechRecognitionRequest {
public:
    virtual ~SpeechRecognitionRequest() = default;
    // Mono samples at the recognizer's rate. Thread-safe and quick: the samples are copied
    // into the request's queue, nothing is decoded here.
    virtual void append(const float* samples, size_t count) = 0;
    // Ends the request: no more audio is taken and no more results come.
    virtual void cancel() = 0;
};

// Recognizes speech while it is spoken. Each request is one utterance: it reports partial
// results as its words change and ends with one final result when the speaker pauses, or
// with an error. Results come on a thread of the recognizer's own.
class StreamingSpeechRecognizer {
public:
    using ResultHandler = std::function<void(const StreamingRecognitionResult&)>;
    static constexpr int sampleRate = 16000;

    virtual ~StreamingSpeechRecognizer() = default;
    // Begins a new request; a request still running is cancelled.
    virtual std::shared_ptr<SpeechRecognitionRequest> beginRequest(ResultHandler onResult) = 0;
};

} // namespace kestrelink::platform
