#pragma once

#include "platform/audio/AudioCapture.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kestrelink::platform {

// Captures what the sound server's default output plays, and goes on doing so when the user
// switches output or the output goes away (a headset plugged in or unplugged, a Bluetooth
// device dropping): a change of the sinks or of the server's default opens a capture of the
// new default's monitor, and its buffers go to the same handler. Each capture's buffers are
// timed from its own first frame, so the handler sees a gap where the switch was.
//
// With no output left, nothing is captured until one appears; that is not an end. The end
// handler hears only of a server that went away, or of a stream ended while its output
// still exists (something stopped it on purpose).
class DefaultOutputCapture final : public AudioCapture {
public:
    using MakeCapture = std::function<std::unique_ptr<AudioCapture>()>;

    // `makeCapture` makes the capture of one monitor; the sound server's when empty.
    explicit DefaultOutputCapture(MakeCapture makeCapture = {});
    ~DefaultOutputCapture() override;
    DefaultOutputCapture(const DefaultOutputCapture&) = delete;
    DefaultOutputCapture& operator=(const DefaultOutputCapture&) = delete;

    // Opens the monitor of the default output; `options.source` is not used. No output at
    // all is `noSource`.
    std::expected<void, AudioCaptureError> open(const AudioCaptureOptions& options) override;
    void setHandlers(BufferHandler onBuffer, EndHandler onEnd) override;
    bool start() override;
    void close() override;
    // Reaches the capture of the output followed now; one opened later is timed afresh anyway.
    void retime() override;

private:
    class ServerWatch;
    struct Output {
        QString sink;
        QString monitor;
        // The monitor's index: a sink made again under the same name is another output.
        uint32_t monitorIndex = 0;
        friend bool operator==(const Output&, const Output&) = default;
    };

    std::expected<void, AudioCaptureError> openMonitor(const Output& output);
    void wake();
    void follow();
    // Closes and forgets the capture followed now.
    void dropCapture();
    // Captures the default output if it is not captured yet; true when it should be tried
    // again shortly (an output is there but its monitor did not open).
    bool reconsider();
    void reportEnd(AudioCaptureError error);

    MakeCapture m_makeCapture;
    AudioCaptureOptions m_options;
    BufferHandler m_onBuffer;
    EndHandler m_onEnd;
    std::unique_ptr<ServerWatch> m_watch;

    // Touched by the following thread only while it runs, by the owner otherwise; changed
    // under `m_captureMutex`, which `retime` takes from any thread.
    std::unique_ptr<AudioCapture> m_capture;
    std::mutex m_captureMutex;
    std::optional<Output> m_following;
    bool m_endReported = false;

    std::mutex m_mutex;
    std::condition_variable m_wakeUp;
    bool m_dirty = false;
    bool m_stopping = false;
    // Which capture ended by itself: its number among those opened.
    uint64_t m_opened = 0;
    std::atomic<uint64_t> m_ended{0};
    std::thread m_follower;
};

} // namespace kestrelink::platform
