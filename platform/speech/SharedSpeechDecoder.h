#pragma once

#include "platform/speech/OnDeviceFileRecognizer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrelink::platform {

class SpeechDecoderEngine;

// The one speech decoder of the process. Loading a model takes a good part of a second and
// tens of megabytes, so recognitions take turns on one decoder, and it stays loaded while
// they follow each other. Once none has used it for the idle time, it is freed and its
// memory goes back to the system.
class SharedSpeechDecoder {
public:
    static constexpr std::chrono::milliseconds kDefaultIdleRelease{60'000};

    // Never destroyed: a recognition may still run on its worker while the process exits.
    static SharedSpeechDecoder& instance();

    // Runs `work` on the calling thread with the decoder loaded with `model` (nullptr when
    // the engine cannot be loaded or set up), once the recognitions before it are done.
    // Returns false, without running `work`, when `cancelled` is true once its turn comes or
    // turns true while it waits.
    bool use(const OnDeviceFileRecognizer::Model& model, const std::atomic<bool>& cancelled,
             const std::function<void(SpeechDecoderEngine*)>& work);

    // How long an unused decoder stays loaded. The release is timed on the application's
    // event loop; without one the decoder stays.
    void setIdleRelease(std::chrono::milliseconds delay);
    bool isLoaded();

private:
    SharedSpeechDecoder();
    ~SharedSpeechDecoder();

    SpeechDecoderEngine* decoderFor(const OnDeviceFileRecognizer::Model& model);
    void scheduleRelease();
    void releaseIfUnusedSince(uint64_t use);
    void release();

    std::timed_mutex m_mutex;
    // Guarded by m_mutex.
    std::unique_ptr<SpeechDecoderEngine> m_decoder;
    OnDeviceFileRecognizer::Model m_model;
    uint64_t m_uses = 0;
    std::atomic<int64_t> m_idleReleaseMs{kDefaultIdleRelease.count()};
};

} // namespace kestrelink::platform
