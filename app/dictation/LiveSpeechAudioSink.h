#pragma once

#include "platform/speech/StreamingSpeechRecognizer.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrelink {

// Hands the microphone's buffers to the current recognition request, and holds the last
// two seconds or so while no request is attached, so that a restart loses no words. The
// capture thread appends; the main thread attaches and detaches. Every access holds the
// one lock, and nothing of the application runs under it.
class LiveSpeechAudioSink {
public:
    // Attaches `request` (or detaches, with none) and replays the held buffers into it.
    void attach(std::shared_ptr<platform::SpeechRecognitionRequest> request);
    // One buffer of mono samples, valid only during the call: passed on to the attached
    // request, else copied and held, keeping at most 2 × `sampleRate` ÷ `frames` buffers.
    void append(const float* samples, size_t frames, int sampleRate);

    size_t heldBufferCount() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<platform::SpeechRecognitionRequest> m_request;
    std::deque<std::vector<float>> m_pending;
};

} // namespace kestrelink
