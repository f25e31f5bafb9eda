#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>

namespace kestrelink::platform {

// Why a capture could not open or why it ended without being asked to.
enum class AudioCaptureError {
    // There is no such source, no default source, or the default is only the monitor
    // of an output.
    noSource,
    // The sound server refused this client.
    accessDenied,
    // The sound server cannot be reached or did not answer in time.
    serverUnavailable,
    // The stream failed: killed by the server, its device went away, or it never became ready.
    streamFailed,
};

QString errorDescription(AudioCaptureError error);

struct AudioCaptureOptions {
    // Empty: the default source. "@DEFAULT_MONITOR@" captures what the default sink plays.
    QString source;
    int sampleRate = 44100;
    int channels = 1;
    // How much audio one delivery carries; small keeps the meter lively.
    std::chrono::milliseconds fragment{25};
    std::chrono::milliseconds connectTimeout{5000};
    QString streamName = QStringLiteral("Recording");
};

// One delivery of interleaved 32-bit float samples.
struct AudioCaptureBuffer {
    const float* samples = nullptr;
    size_t frames = 0;
    int channels = 1;
    // Monotonic time at which the buffer's first frame was captured: by the sound server's
    // own account of the stream where the capture has one, and counted on in frames between
    // its accounts.
    std::chrono::steady_clock::time_point time;
};

// A record stream from one audio source. open() waits until the stream is ready but
// paused; start() lets audio flow. Handlers run on the capture's own thread, and none runs
// once close() has returned.
class AudioCapture {
public:
    using BufferHandler = std::function<void(const AudioCaptureBuffer&)>;
    // Called once when the stream dies without close() having been called.
    using EndHandler = std::function<void(AudioCaptureError)>;

    virtual ~AudioCapture() = default;

    // May be called from any thread, but not concurrently with the other operations.
    virtual std::expected<void, AudioCaptureError> open(const AudioCaptureOptions& options) = 0;
    // Handlers must be set before start().
    virtual void setHandlers(BufferHandler onBuffer, EndHandler onEnd) = 0;
    virtual bool start() = 0;
    virtual void close() = 0;
    // Times the audio that follows by a fresh account of the stream, whatever the frames
    // counted before it say: after a pause, across which the count may no longer hold. From
    // any thread; never waits. A capture that keeps no account of the server's has nothing
    // to do.
    virtual void retime() {}
};

} // namespace kestrelink::platform
