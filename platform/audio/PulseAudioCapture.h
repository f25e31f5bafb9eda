#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/audio/CaptureTimeline.h"
#include "platform/audio/PulseAudioLoop.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace kestrelink::platform {

// Capture from a PulseAudio (or PipeWire-Pulse) source on a threaded main loop. Each buffer is
// timed by the server's own account of the stream (see CaptureTimeline), which it is asked
// for when the first audio arrives, after retime(), at each delivery while the placement
// settles and at the first delivery after each step of the timeline's schedule.
class PulseAudioCapture final : public AudioCapture {
public:
    PulseAudioCapture() = default;
    ~PulseAudioCapture() override;
    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    std::expected<void, AudioCaptureError> open(const AudioCaptureOptions& options) override;
    void setHandlers(BufferHandler onBuffer, EndHandler onEnd) override;
    bool start() override;
    void close() override;
    void retime() override;

    // The server's index of the record stream (a "source output"), or UINT32_MAX.
    uint32_t streamIndex() const;

private:
    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamReadable(pa_stream* stream, size_t bytes, void* self);
    static void timingUpdated(pa_stream* stream, int success, void* self);

    // On the loop's thread.
    void readAvailable();
    bool askForTiming();

    void reportEnd(AudioCaptureError error);

    PulseAudioLoop m_server;
    // The server's loop and connection while open.
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    AudioCaptureOptions m_options;
    BufferHandler m_onBuffer;
    EndHandler m_onEnd;
    bool m_streamReady = false;
    bool m_closing = false;
    bool m_endReported = false;
    std::vector<float> m_silence;
    // On the loop's thread, but for `m_retimeWanted`.
    std::optional<CaptureTimeline> m_timeline;
    // The account of the stream asked for and not answered yet: its answer may come after a
    // close, when there is no stream left to read, so the close cancels it.
    pa_operation* m_timingAsked = nullptr;
    std::chrono::steady_clock::time_point m_nextMeasurement;
    // Reading waits for the answer that places the stream.
    bool m_awaitingTiming = false;
    std::atomic<bool> m_retimeWanted{false};
};

} // namespace kestrelink::platform
