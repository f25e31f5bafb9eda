#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <mutex>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;
struct pa_operation;

namespace kestrelink::platform {

// A connection to the sound server (PulseAudio or PipeWire-Pulse) on a threaded main loop of
// its own, shared by the capture and the playback streams. Streams are made on `context()`
// with the loop locked; the loop's callbacks run on its thread with the lock held.
class PulseAudioLoop {
public:
    enum class Wait { pending, ready, failed, timedOut };

    PulseAudioLoop() = default;
    ~PulseAudioLoop();
    PulseAudioLoop(const PulseAudioLoop&) = delete;
    PulseAudioLoop& operator=(const PulseAudioLoop&) = delete;

    // Starts the loop and connects as this application. `lost` runs (on the loop's thread) when
    // the connection ends after it was made. The failure is the server's error code
    // (PA_ERR_TIMEOUT when it did not answer in time).
    std::expected<void, int> connect(std::chrono::milliseconds timeout, std::function<void()> lost = {});
    // Disconnects and stops the loop; the caller has ended its streams.
    void close();
    // From any thread: a connect or wait in progress, or the next one, gives up at once (the
    // connect as timed out, a wait as failed), until allowed again.
    void cancel();
    // Before a new connect, with no connect or wait running.
    void allow() { m_cancelled = false; }

    bool isOpen() const { return m_loop != nullptr; }
    pa_threaded_mainloop* loop() const { return m_loop; }
    pa_context* context() const { return m_context; }

    void lock() const;
    void unlock() const;
    // Wakes whoever waits in waitLocked() or pa_threaded_mainloop_wait().
    void signal() const;
    // With the loop locked: waits until `done` is no longer pending or `timeout` passes.
    Wait waitLocked(const std::function<Wait()>& done, std::chrono::milliseconds timeout) const;
    // With the loop locked: waits until `stream`, connected on this loop, is ready or has failed.
    Wait waitForStreamLocked(pa_stream* stream, std::chrono::milliseconds timeout) const;
    // With the loop locked: lets go of `operation` (null is fine). One not answered yet is
    // cancelled: its answer may still come, and would call back into whatever its callback was
    // given, gone by then (a wait's state on the stack, a closed capture).
    static void forgetLocked(pa_operation* operation);

private:
    std::expected<void, int> open(std::chrono::milliseconds timeout);
    static void contextStateChanged(pa_context* context, void* self);

    // Guards m_loop's coming and going against a cancel from another thread.
    mutable std::mutex m_loopGuard;
    std::atomic<bool> m_cancelled{false};
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    std::function<void()> m_lost;
    bool m_connected = false;
};

} // namespace kestrelink::platform
