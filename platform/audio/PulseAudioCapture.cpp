#include "platform/audio/PulseAudioCapture.h"

#include "core/common/Logging.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace kestrelink::platform {

namespace {

using Wait = PulseAudioLoop::Wait;

AudioCaptureError errorFromCode(int code, AudioCaptureError fallback)
{
    switch (code) {
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY:
        return AudioCaptureError::accessDenied;
    case PA_ERR_NOENTITY:
        return AudioCaptureError::noSource;
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
        return AudioCaptureError::serverUnavailable;
    default:
        return fallback;
    }
}

// What the default output plays (AudioCaptureOptions).
constexpr char kDefaultMonitor[] = "@DEFAULT_MONITOR@";

struct ServerInfoQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    QByteArray defaultSource;
    QByteArray defaultSink;
};

void serverInfoReceived(pa_context*, const pa_server_info* info, void* data)
{
    auto* query = static_cast<ServerInfoQuery*>(data);
    if (info && info->default_source_name)
        query->defaultSource = QByteArray(info->default_source_name);
    if (info && info->default_sink_name)
        query->defaultSink = QByteArray(info->default_sink_name);
    query->done = true;
    pa_threaded_mainloop_signal(query->loop, 0);
}

struct SinkQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    QByteArray monitor;
};

void sinkInfoReceived(pa_context*, const pa_sink_info* info, int eol, void* data)
{
    auto* query = static_cast<SinkQuery*>(data);
    if (info && info->monitor_source_name)
        query->monitor = QByteArray(info->monitor_source_name);
    if (eol) {
        query->done = true;
        pa_threaded_mainloop_signal(query->loop, 0);
    }
}

struct SourceQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool found = false;
    bool isMonitor = false;
};

void sourceInfoReceived(pa_context*, const pa_source_info* info, int eol, void* data)
{
    auto* query = static_cast<SourceQuery*>(data);
    if (info) {
        query->found = true;
        query->isMonitor = info->monitor_of_sink != PA_INVALID_INDEX;
    }
    if (eol) {
        query->done = true;
        pa_threaded_mainloop_signal(query->loop, 0);
    }
}

struct CorkQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool done = false;
    bool success = false;
};

void corkDone(pa_stream*, int success, void* data)
{
    auto* query = static_cast<CorkQuery*>(data);
    query->success = success != 0;
    query->done = true;
    pa_threaded_mainloop_signal(query->loop, 0);
}

// With the loop locked: the names of the server's default source and sink.
std::expected<ServerInfoQuery, AudioCaptureError> askServerLocked(const PulseAudioLoop& server,
                                                                  std::chrono::milliseconds timeout)
{
    ServerInfoQuery query{server.loop()};
    if (pa_operation* op = pa_context_get_server_info(server.context(), serverInfoReceived, &query)) {
        server.waitLocked([&] { return query.done ? Wait::ready : Wait::pending; }, timeout);
        PulseAudioLoop::forgetLocked(op);
    }
    if (!query.done)
        return std::unexpected(AudioCaptureError::serverUnavailable);
    return query;
}

// With the loop locked: the default source, named, so that the check here and the stream see
// the same device.
std::expected<QByteArray, AudioCaptureError> defaultMicrophoneLocked(const PulseAudioLoop& server,
                                                                     std::chrono::milliseconds timeout)
{
    const auto query = askServerLocked(server, timeout);
    if (!query)
        return std::unexpected(query.error());
    if (query->defaultSource.isEmpty())
        return std::unexpected(AudioCaptureError::noSource);
    // Without a microphone the server falls back to the monitor of an output: what the
    // speakers play is no one's voice.
    SourceQuery source{server.loop()};
    if (pa_operation* op = pa_context_get_source_info_by_name(server.context(), query->defaultSource.constData(),
                                                              sourceInfoReceived, &source)) {
        server.waitLocked([&] { return source.done ? Wait::ready : Wait::pending; }, timeout);
        PulseAudioLoop::forgetLocked(op);
    }
    if (!source.found || source.isMonitor)
        return std::unexpected(source.done ? AudioCaptureError::noSource : AudioCaptureError::serverUnavailable);
    return query->defaultSource;
}

// With the loop locked: the monitor of the default output, by its own name. PulseAudio also
// knows it as "@DEFAULT_MONITOR@"; PipeWire's server does not.
std::expected<QByteArray, AudioCaptureError> defaultMonitorLocked(const PulseAudioLoop& server,
                                                                  std::chrono::milliseconds timeout)
{
    const auto query = askServerLocked(server, timeout);
    if (!query)
        return std::unexpected(query.error());
    if (query->defaultSink.isEmpty())
        return std::unexpected(AudioCaptureError::noSource);
    SinkQuery sink{server.loop()};
    if (pa_operation* op = pa_context_get_sink_info_by_name(server.context(), query->defaultSink.constData(),
                                                            sinkInfoReceived, &sink)) {
        server.waitLocked([&] { return sink.done ? Wait::ready : Wait::pending; }, timeout);
        PulseAudioLoop::forgetLocked(op);
    }
    if (sink.monitor.isEmpty())
        return std::unexpected(sink.done ? AudioCaptureError::noSource : AudioCaptureError::serverUnavailable);
    return sink.monitor;
}

} // namespace

PulseAudioCapture::~PulseAudioCapture()
{
    close();
}

std::expected<void, AudioCaptureError> PulseAudioCapture::open(const AudioCaptureOptions& options)
{
    close();
    m_options = options;
    m_closing = false;
    m_endReported = false;
    m_streamReady = false;
    m_timeline.emplace(options.sampleRate, options.channels);
    m_awaitingTiming = false;
    m_retimeWanted = false;
    m_nextMeasurement = {};

    if (const auto connected = m_server.connect(options.connectTimeout,
                                                [this] { reportEnd(AudioCaptureError::serverUnavailable); });
        !connected) {
        close();
        return std::unexpected(errorFromCode(connected.error(), AudioCaptureError::serverUnavailable));
    }
    m_loop = m_server.loop();
    m_context = m_server.context();
    pa_threaded_mainloop_lock(m_loop);

    QByteArray device = options.source.toUtf8();
    if (device.isEmpty() || device == kDefaultMonitor) {
        const auto named = device.isEmpty() ? defaultMicrophoneLocked(m_server, options.connectTimeout)
                                            : defaultMonitorLocked(m_server, options.connectTimeout);
        if (!named) {
            pa_threaded_mainloop_unlock(m_loop);
            close();
            return std::unexpected(named.error());
        }
        device = *named;
    }

    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = uint32_t(options.sampleRate);
    sampleFormat.channels = uint8_t(options.channels);
    const QByteArray streamName = options.streamName.toUtf8();
    m_stream = pa_stream_new(m_context, streamName.constData(), &sampleFormat, nullptr);
    if (!m_stream) {
        const int code = pa_context_errno(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        close();
        return std::unexpected(errorFromCode(code, AudioCaptureError::streamFailed));
    }
    pa_stream_set_state_callback(m_stream, &PulseAudioCapture::streamStateChanged, this);
    pa_stream_set_read_callback(m_stream, &PulseAudioCapture::streamReadable, this);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.fragsize = uint32_t(pa_usec_to_bytes(
        pa_usec_t(options.fragment.count()) * PA_USEC_PER_MSEC, &sampleFormat));
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // A recording belongs to the device it started on: when that goes away the recording
    // ends and its owner hears of it, instead of going on quietly from another input.
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY
                                         | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(m_stream, device.constData(), &attr, flags) < 0) {
        const int code = pa_context_errno(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        close();
        return std::unexpected(errorFromCode(code, AudioCaptureError::streamFailed));
    }
    const Wait ready = m_server.waitForStreamLocked(m_stream, options.connectTimeout);
    if (ready != Wait::ready) {
        const int code = pa_context_errno(m_context);
        pa_threaded_mainloop_unlock(m_loop);
        close();
        return std::unexpected(ready == Wait::timedOut
                                   ? AudioCaptureError::serverUnavailable
                                   : errorFromCode(code, AudioCaptureError::streamFailed));
    }
    m_streamReady = true;
    pa_threaded_mainloop_unlock(m_loop);
    return {};
}

void PulseAudioCapture::setHandlers(BufferHandler onBuffer, EndHandler onEnd)
{
    if (m_loop)
        pa_threaded_mainloop_lock(m_loop);
    m_onBuffer = std::move(onBuffer);
    m_onEnd = std::move(onEnd);
    if (m_loop)
        pa_threaded_mainloop_unlock(m_loop);
}

bool PulseAudioCapture::start()
{
    if (!m_loop || !m_stream)
        return false;
    pa_threaded_mainloop_lock(m_loop);
    CorkQuery query{m_loop};
    bool ok = false;
    if (pa_operation* op = pa_stream_cork(m_stream, 0, corkDone, &query)) {
        ok = m_server.waitLocked([&] { return query.done ? Wait::ready : Wait::pending; },
                        m_options.connectTimeout) == Wait::ready
            && query.success;
        PulseAudioLoop::forgetLocked(op);
    }
    pa_threaded_mainloop_unlock(m_loop);
    return ok;
}

uint32_t PulseAudioCapture::streamIndex() const
{
    if (!m_loop || !m_stream)
        return UINT32_MAX;
    pa_threaded_mainloop_lock(m_loop);
    const uint32_t index = pa_stream_get_index(m_stream);
    pa_threaded_mainloop_unlock(m_loop);
    return index;
}

void PulseAudioCapture::close()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    // Whatever the server still says about this stream finds nothing to do: the loop runs on
    // until the connection closes below, and may deliver it after the lock is let go.
    m_closing = true;
    PulseAudioLoop::forgetLocked(std::exchange(m_timingAsked, nullptr));
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_read_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    pa_threaded_mainloop_unlock(m_loop);
    m_server.close();
    m_loop = nullptr;
    m_context = nullptr;
    m_streamReady = false;
}

void PulseAudioCapture::reportEnd(AudioCaptureError error)
{
    if (m_closing || m_endReported || !m_streamReady)
        return;
    m_endReported = true;
    qCWarning(Logger::ai()) << "Audio capture ended by the server reason=" << errorDescription(error);
    if (m_onEnd)
        m_onEnd(error);
}

void PulseAudioCapture::streamStateChanged(pa_stream* stream, void* data)
{
    auto* self = static_cast<PulseAudioCapture*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        self->reportEnd(AudioCaptureError::streamFailed);
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseAudioCapture::retime()
{
    // The loop's lock can be held across a handler's disk write: the request waits for the
    // next delivery instead.
    m_retimeWanted = true;
}

void PulseAudioCapture::streamReadable(pa_stream*, size_t, void* data)
{
    static_cast<PulseAudioCapture*>(data)->readAvailable();
}

bool PulseAudioCapture::askForTiming()
{
    if (m_timingAsked)
        return true;
    m_timingAsked = pa_stream_update_timing_info(m_stream, &PulseAudioCapture::timingUpdated, this);
    return m_timingAsked != nullptr;
}

void PulseAudioCapture::timingUpdated(pa_stream* stream, int success, void* data)
{
    auto* self = static_cast<PulseAudioCapture*>(data);
    // The close cancels the question, so that no answer reaches a capture without a stream.
    if (self->m_closing || !self->m_stream)
        return;
    if (pa_operation* asked = std::exchange(self->m_timingAsked, nullptr))
        pa_operation_unref(asked);
    pa_usec_t latency = 0;
    int negative = 0;
    // Fresh from the server: how long ago the next frame to be read was captured (for a
    // monitor, when the output plays it).
    if (success && pa_stream_get_latency(stream, &latency, &negative) == 0) {
        const auto age = std::chrono::microseconds(negative ? -int64_t(latency) : int64_t(latency));
        if (const auto moved = self->m_timeline->measured(std::chrono::steady_clock::now(), age))
            qCDebug(Logger::ai()) << "Audio capture to move by"
                                  << std::chrono::duration<double, std::milli>(*moved).count() << "ms";
    } else {
        self->m_timeline->unmeasured();
    }
    if (std::exchange(self->m_awaitingTiming, false))
        self->readAvailable();
}

void PulseAudioCapture::readAvailable()
{
    if (m_closing || !m_stream || m_awaitingTiming)
        return;
    if (m_retimeWanted.exchange(false))
        m_timeline->restart();
    const auto now = std::chrono::steady_clock::now();
    // The stream is placed when its audio flows: before that the server's account says
    // nothing about the frames to come. The audio waits in the server meanwhile.
    if (m_timeline->awaitsPlacement()) {
        if (askForTiming()) {
            m_awaitingTiming = true;
            m_nextMeasurement = CaptureTimeline::nextMeasurement(now);
            return;
        }
        m_timeline->unmeasured();
    } else if (now >= m_nextMeasurement || m_timeline->settling()) {
        // Asked as audio arrives: the server's account is steadiest right after it delivered.
        askForTiming();
        m_nextMeasurement = CaptureTimeline::nextMeasurement(now);
    }
    const size_t frameBytes = sizeof(float) * size_t(m_options.channels);
    while (pa_stream_readable_size(m_stream) > 0) {
        const void* bytes = nullptr;
        size_t length = 0;
        if (pa_stream_peek(m_stream, &bytes, &length) < 0 || length == 0)
            return;
        const size_t frames = length / frameBytes;
        const float* samples = static_cast<const float*>(bytes);
        if (!bytes) {
            // A gap the server left in the stream: silence of its length keeps the count.
            qCInfo(Logger::ai()) << "Audio capture: the server left a gap of"
                                 << 1000.0 * double(frames) / m_options.sampleRate << "ms, filled with silence";
            m_silence.assign(frames * size_t(m_options.channels), 0.0f);
            samples = m_silence.data();
        }
        if (frames > 0) {
            // Buffers arrive in bursts and a capture thread held up (a slow disk) only
            // delays them: the server keeps what was not read yet, and the count goes on.
            // A record stream's overflow, a reader held up for longer than the server's
            // buffer, is reported by nothing, but the next accounts of the stream bring
            // what follows to where it belongs. The meeting sink keeps its disk waits off
            // this thread, so that it never falls that far behind.
            const CaptureTimeline::Slice slice = m_timeline->take(samples, frames, now);
            if (m_onBuffer && slice.frames > 0)
                m_onBuffer(AudioCaptureBuffer{slice.samples, slice.frames, m_options.channels, slice.time});
        }
        pa_stream_drop(m_stream);
    }
}

} // namespace kestrelink::platform
