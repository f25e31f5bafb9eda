/*
 * Plays a composition through a sound server stream and works out which media time is being heard.
 * play() starts an opener thread that connects, makes a corked stream and starts the decoder
 * thread; openFinished() then applies, on the main thread, what was asked meanwhile. The decoder
 * takes frames from the mixer and writes them as the server makes room, while callbacks on the
 * loop's thread wake it and record progress. Once the stream is open, these threads share the
 * audio's state under the loop's lock. A seek or speed change goes through restartLocked(), whose
 * new generation number makes the decoder start over.
 */
#include "platform/audio/PulseAudioPlayback.h"

#include "core/common/Logging.h"
#include "platform/audio/PlaybackMixer.h"

#include <pulse/pulseaudio.h>

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <utility>

namespace kestrelink::platform {

namespace {

using Wait = PulseAudioLoop::Wait;

constexpr int kChannels = PlaybackMixer::channels;
constexpr size_t kFrameBytes = sizeof(float) * kChannels;
// Output frames decoded at a time: each wake-up of the decoding thread does a good piece of work.
constexpr size_t kChunkFrames = 16384;

void unref(pa_operation* operation)
{
    if (operation)
        pa_operation_unref(operation);
}

} // namespace

PulseAudioPlayback::PulseAudioPlayback(PlaybackComposition composition, PulseAudioPlaybackOptions options)
    : m_composition(std::move(composition))
    , m_options(std::move(options))
    , m_mixer(std::make_unique<PlaybackMixer>(m_composition))
    , m_sampleRate(m_mixer->sampleRate())
{
}

PulseAudioPlayback::~PulseAudioPlayback()
{
    close();
}

void PulseAudioPlayback::setStoppedHandler(std::function<void()> handler)
{
    m_onStopped = std::move(handler);
}

bool PulseAudioPlayback::open()
{
    m_quit = m_closing = m_dead = m_streamReady = m_uncorked = false;
    if (!m_server.connect(m_options.connectTimeout, [this] { reportDeath(); }))
        return false;
    m_loop = m_server.loop();
    m_context = m_server.context();
    pa_threaded_mainloop_lock(m_loop);
    // Leaves the loop and a stream made so far in place: close(), which follows a failed attempt
    // on the main thread, takes them down.
    const auto unlockedFailure = [this] {
        pa_threaded_mainloop_unlock(m_loop);
        return false;
    };

    pa_sample_spec format{};
    format.format = PA_SAMPLE_FLOAT32LE;
    format.rate = uint32_t(m_sampleRate);
    format.channels = kChannels;
    const QByteArray streamName = m_options.streamName.toUtf8();
    m_stream = pa_stream_new(m_context, streamName.constData(), &format, nullptr);
    if (!m_stream)
        return unlockedFailure();
    pa_stream_set_state_callback(m_stream, &PulseAudioPlayback::streamStateChanged, this);
    pa_stream_set_write_callback(m_stream, &PulseAudioPlayback::streamWritable, this);
    pa_stream_set_underflow_callback(m_stream, &PulseAudioPlayback::streamUnderflow, this);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(m_options.latency.count()) * PA_USEC_PER_MSEC, &format));
    // The server asks for a third of that at a time: few wake-ups, and the buffer never runs dry.
    attr.minreq = attr.tlength / 3;
    // Here -1 leaves the size to the server. For prebuf that is a threshold to fill before sound
    // starts, which is why decode() triggers the stream at the end of the audio.
    attr.prebuf = attr.fragsize = uint32_t(-1);
    // Corked, the stream stays silent until uncorkLocked(), so a pause asked during the opening
    // holds. The two timing flags keep latency figures at hand, so heardLocked() needs no round
    // trip to the server.
    const auto flags = pa_stream_flags_t(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY
                                         | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    const QByteArray sink = m_options.sink.toUtf8();
    if (pa_stream_connect_playback(m_stream, sink.isEmpty() ? nullptr : sink.constData(), &attr, flags,
                                   nullptr, nullptr)
        < 0)
        return unlockedFailure();
    const Wait ready = m_server.waitForStreamLocked(m_stream, m_options.connectTimeout);
    if (ready != Wait::ready)
        return unlockedFailure();
    m_streamReady = true;
    // What was written into a stream before is gone with it: decode afresh.
    restartLocked(m_segmentStart, m_tempo);
    m_decoder = std::thread([this] { decode(); });
    pa_threaded_mainloop_unlock(m_loop);
    return true;
}

void PulseAudioPlayback::startOpening()
{
    m_opening = true;
    m_playingAsked = true;
    m_tempoAsked = m_tempo;
    m_seekAsked.reset();
    m_positionWhileOpening = m_lastHeard;
    // Tells attempts apart: after play, close and play again, the first attempt's queued
    // openFinished() may arrive with m_opening true, but it carries 1 while the counter stands at
    // 2.
    const quint64 attempt = ++m_openAttempt;
    m_server.allow();
    // The server may take its time to answer (up to the connection's timeout): never on the
    // interface thread.
    m_opener = std::thread([this, attempt] {
        const bool opened = open();
        // Queued to m_notifier, this runs on the main thread, and Qt drops it if the object is
        // destroyed first.
        QMetaObject::invokeMethod(
            &m_notifier, [this, attempt, opened] { openFinished(attempt, opened); }, Qt::QueuedConnection);
    });
}

void PulseAudioPlayback::openFinished(quint64 attempt, bool opened)
{
    // A close meanwhile has ended this attempt already.
    if (!m_opening || attempt != m_openAttempt)
        return;
    m_opener.join();
    m_opening = false;
    if (!opened) {
        qCWarning(Logger::app(), "Playback cannot reach the sound server");
        // Closed first, so the handler finds no loop and may call play() for a new attempt.
        close();
        if (m_onStopped)
            m_onStopped();
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    // A seek takes the asked speed with it. With only a new speed, heardLocked() still gives
    // m_segmentStart, as the stream has not been uncorked. With neither, the audio decoded since
    // open() is kept.
    if (m_seekAsked)
        restartLocked(*m_seekAsked, m_tempoAsked);
    else if (m_tempoAsked != m_tempo)
        restartLocked(heardLocked(), m_tempoAsked);
    if (m_playingAsked && !m_dead)
        uncorkLocked();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseAudioPlayback::close()
{
    if (m_opening) {
        // The attempt's waits on the server give up at once, so the opener is only waited for
        // while it notices; then the attempt is undone.
        m_server.cancel();
        m_opener.join();
        m_opening = false;
        // What was asked meanwhile is where the next play begins.
        m_segmentStart = m_lastHeard = m_positionWhileOpening;
        m_tempo = m_tempoAsked;
    }
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_quit = true;
    m_closing = true;
    pa_threaded_mainloop_signal(m_loop, 0);
    pa_threaded_mainloop_unlock(m_loop);
    // Joined without the lock: the decoder needs it to wake from its wait and see m_quit.
    if (m_decoder.joinable())
        m_decoder.join();

    pa_threaded_mainloop_lock(m_loop);
    if (m_stream) {
        pa_stream_set_state_callback(m_stream, nullptr, nullptr);
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(m_stream, nullptr, nullptr);
        cancelDrainLocked();
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_streamReady = false;
    pa_threaded_mainloop_unlock(m_loop);
    m_server.close();
    m_loop = nullptr;
    m_context = nullptr;
}

// Position, counters and flush change under one hold of the lock, so a reader sees the new place
// at once with nothing written. The decoder, woken at the end, notices the new generation and
// restarts the mixer. Whether the stream is corked does not change, so a seek while paused stays
// silent.
void PulseAudioPlayback::restartLocked(double seconds, double tempo)
{
    m_segmentStart = seconds;
    m_tempo = tempo;
    ++m_generation;
    m_framesWritten = 0;
    m_allWritten = false;
    m_drained = false;
    m_lastHeard = seconds;
    // The stretch played out so far is no longer the one to wait for.
    cancelDrainLocked();
    if (m_stream && m_streamReady)
        unref(pa_stream_flush(m_stream, nullptr, nullptr));
    if (m_loop)
        pa_threaded_mainloop_signal(m_loop, 0);
}

void PulseAudioPlayback::uncorkLocked()
{
    m_uncorked = true;
    unref(pa_stream_cork(m_stream, 0, nullptr, nullptr));
}

// Media time is the start of the stretch plus the seconds played of it times the tempo. With a
// start of 10, 2 s written, 0.25 s of latency and tempo 1.5 this gives 10 + 1.75 * 1.5 = 12.625.
double PulseAudioPlayback::heardLocked() const
{
    const double written = double(m_framesWritten) / m_sampleRate;
    if (m_drained)
        return std::max(m_segmentStart + written * m_tempo, m_composition.seconds());
    // A stream that never ran has no timing yet to take its latency from.
    if (!m_stream || !m_streamReady || !m_uncorked || m_framesWritten == 0)
        return m_segmentStart;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(m_stream, &latency, &negative) < 0)
        return m_segmentStart;
    const double waiting = (negative ? -1.0 : 1.0) * double(latency) / double(PA_USEC_PER_SEC);
    // The clamp keeps a latency longer than what was written, as 0.25 s against 0.1 s, from giving
    // a place before the start, and a negative one from running past the written audio.
    return m_segmentStart + std::clamp(written - waiting, 0.0, written) * m_tempo;
}

double PulseAudioPlayback::currentTime() const
{
    if (m_opening)
        return m_positionWhileOpening;
    if (!m_loop)
        return m_lastHeard;
    pa_threaded_mainloop_lock(m_loop);
    // A dead stream has no latency to give, and heardLocked() would fall back to the start of the
    // stretch; the last good reading is kept instead.
    if (!m_dead)
        m_lastHeard = heardLocked();
    const double heard = m_lastHeard;
    pa_threaded_mainloop_unlock(m_loop);
    return heard;
}

void PulseAudioPlayback::play(double rate)
{
    if (m_opening) {
        m_playingAsked = true;
        m_tempoAsked = rate;
        return;
    }
    if (m_loop) {
        pa_threaded_mainloop_lock(m_loop);
        const bool dead = m_dead;
        pa_threaded_mainloop_unlock(m_loop);
        if (dead) {
            close();
            // What the position was read as last is where the sound stopped.
            m_segmentStart = m_lastHeard;
        }
    }
    if (!m_loop) {
        // A failure is told after the caller has taken its own step, as a stream that dies would be.
        m_tempo = rate;
        startOpening();
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    // The heard position is worked out with the old tempo before restartLocked() sets the new one.
    if (rate != m_tempo)
        restartLocked(heardLocked(), rate);
    uncorkLocked();
    pa_threaded_mainloop_unlock(m_loop);
}

// Corking keeps what the server has buffered, so play() at the same rate goes on without decoding
// again.
void PulseAudioPlayback::pause()
{
    if (m_opening) {
        m_playingAsked = false;
        return;
    }
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    if (m_stream && m_streamReady) {
        m_lastHeard = heardLocked();
        unref(pa_stream_cork(m_stream, 1, nullptr, nullptr));
    }
    pa_threaded_mainloop_unlock(m_loop);
}

// Unlike play(), this neither opens nor uncorks the stream, so a paused one stays paused.
void PulseAudioPlayback::setRate(double rate)
{
    if (m_opening) {
        m_tempoAsked = rate;
        return;
    }
    if (!m_loop) {
        m_tempo = rate;
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    if (rate != m_tempo)
        restartLocked(heardLocked(), rate);
    pa_threaded_mainloop_unlock(m_loop);
}

void PulseAudioPlayback::seek(double seconds)
{
    if (m_opening) {
        m_seekAsked = seconds;
        m_positionWhileOpening = seconds;
        return;
    }
    if (!m_loop) {
        m_segmentStart = m_lastHeard = seconds;
        return;
    }
    pa_threaded_mainloop_lock(m_loop);
    restartLocked(seconds, m_tempo);
    pa_threaded_mainloop_unlock(m_loop);
}

uint32_t PulseAudioPlayback::streamIndex() const
{
    if (m_opening || !m_loop || !m_stream)
        return UINT32_MAX;
    pa_threaded_mainloop_lock(m_loop);
    const uint32_t index = pa_stream_get_index(m_stream);
    pa_threaded_mainloop_unlock(m_loop);
    return index;
}

// A pass writes what the server has room for, then decodes a chunk if too little is ahead, and
// sleeps only when it did neither. The lock is dropped around the mixer's calls, so the state may
// have changed when it is taken back; those passes end in `continue` to check m_quit and the
// generation again.
void PulseAudioPlayback::decode()
{
    // Decoded frames not written yet, from `offset` on.
    std::vector<float> ahead;
    size_t offset = 0;
    std::vector<float> chunk;
    const auto aheadFrames = [&] { return (ahead.size() - offset) / kChannels; };
    // 500 ms at 48000 Hz is 24000 frames. If each read brings the 16384 frames asked for, the
    // second starts at 16384 and ends at 32768, where decoding pauses.
    const size_t aheadTarget = size_t(m_options.decodeAhead.count()) * size_t(m_sampleRate) / 1000;
    quint64 generation = 0;
    bool mixEnded = false;

    pa_threaded_mainloop_lock(m_loop);
    while (!m_quit) {
        if (generation != m_generation) {
            generation = m_generation;
            const double start = m_segmentStart;
            const double tempo = m_tempo;
            ahead.clear();
            offset = 0;
            mixEnded = false;
            pa_threaded_mainloop_unlock(m_loop);
            const bool started = m_mixer->start(start, tempo);
            pa_threaded_mainloop_lock(m_loop);
            if (!started && !m_dead) {
                qCWarning(Logger::app(), "Playback cannot open any of its audio files");
                reportDeath();
            }
            continue;
        }
        bool wrote = false;
        if (aheadFrames() > 0 && m_streamReady && !m_dead) {
            const size_t writable = pa_stream_writable_size(m_stream);
            const size_t frames = std::min(writable == size_t(-1) ? 0 : writable / kFrameBytes, aheadFrames());
            if (frames > 0
                && pa_stream_write(m_stream, ahead.data() + offset, frames * kFrameBytes, nullptr, 0,
                                   PA_SEEK_RELATIVE)
                    == 0) {
                offset += frames * kChannels;
                m_framesWritten += int64_t(frames);
                wrote = true;
                // Erases once over half is used, so the moving stays cheap: of 1000 samples, an
                // offset of 400 is left alone and one of 600 moves the last 400 down.
                if (offset * 2 > ahead.size()) {
                    ahead.erase(ahead.begin(), ahead.begin() + std::ptrdiff_t(offset));
                    offset = 0;
                }
            }
        }
        if (!mixEnded && aheadFrames() < aheadTarget && !m_dead) {
            pa_threaded_mainloop_unlock(m_loop);
            chunk.clear();
            const bool more = m_mixer->read(chunk, kChunkFrames);
            pa_threaded_mainloop_lock(m_loop);
            // After a restart during the read, this chunk, or this end, belongs to the old stretch
            // and is dropped.
            if (generation == m_generation) {
                if (more)
                    ahead.insert(ahead.end(), chunk.begin(), chunk.end());
                else
                    mixEnded = true;
            }
            continue;
        }
        if (mixEnded && aheadFrames() == 0 && !m_allWritten && m_streamReady) {
            m_allWritten = true;
            // Less than the server's start threshold may be all there is: play it now.
            unref(pa_stream_trigger(m_stream, nullptr, nullptr));
            // The server tells when it has played it all. An underflow says so too, but only
            // when it comes after this point, and it can come before: the last write may run
            // dry while the decoder still looks for more. Some servers send none at the end.
            m_drain = pa_stream_drain(m_stream, &PulseAudioPlayback::streamDrained, this);
        }
        // After a write the loop goes round again, as there may now be room for decoding. The wait
        // gives up the lock and sleeps in one step, so a signal sent after the checks above is not
        // lost.
        if (!wrote)
            pa_threaded_mainloop_wait(m_loop);
    }
    pa_threaded_mainloop_unlock(m_loop);
}

// Called with the loop locked, from its thread or the decoder. Tells at most once per opening, and
// not during close() or before the stream is ready. The handler is queued because it may lead to
// close(), which joins the decoder and could not do so from the decoder itself.
void PulseAudioPlayback::reportDeath()
{
    if (m_closing || m_dead || !m_streamReady)
        return;
    m_dead = true;
    qCWarning(Logger::app(), "Playback stopped: the sound output went away");
    QMetaObject::invokeMethod(
        &m_notifier,
        [this] {
            if (m_onStopped)
                m_onStopped();
        },
        Qt::QueuedConnection);
}

void PulseAudioPlayback::streamStateChanged(pa_stream* stream, void* data)
{
    auto* self = static_cast<PulseAudioPlayback*>(data);
    const pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED)
        self->reportDeath();
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseAudioPlayback::streamWritable(pa_stream*, size_t, void* data)
{
    auto* self = static_cast<PulseAudioPlayback*>(data);
    // Kept up to date while the audio flows: a stream that dies can no longer say where it was.
    if (!self->m_dead)
        self->m_lastHeard = self->heardLocked();
    pa_threaded_mainloop_signal(self->m_loop, 0);
}

void PulseAudioPlayback::streamUnderflow(pa_stream*, void* data)
{
    auto* self = static_cast<PulseAudioPlayback*>(data);
    // Running dry after the last frame was written is the end of the audio; any other
    // underflow is only a late decoder.
    if (self->m_allWritten)
        self->m_drained = true;
}

// decode() holds the lock until m_drain is set, so this answer cannot come before it. The end of
// the audio is not told to the stopped handler; it shows in the position from heardLocked().
void PulseAudioPlayback::streamDrained(pa_stream*, int success, void* data)
{
    auto* self = static_cast<PulseAudioPlayback*>(data);
    if (pa_operation* asked = std::exchange(self->m_drain, nullptr))
        pa_operation_unref(asked);
    if (success && self->m_allWritten)
        self->m_drained = true;
}

// Needed at a restart: a late answer could otherwise mark the new stretch as played out once
// m_allWritten is set again.
void PulseAudioPlayback::cancelDrainLocked()
{
    if (pa_operation* asked = std::exchange(m_drain, nullptr)) {
        pa_operation_cancel(asked);
        pa_operation_unref(asked);
    }
}

// Files are read on a pool thread and `done` runs on the main thread, or not at all if `context`
// is gone by then. The options are copied, so the engine need not outlive the load.
void PulseAudioPlaybackEngine::load(const QStringList& files, QObject* context, LoadHandler done)
{
    QPointer<QObject> receiver(context);
    QThreadPool::globalInstance()->start([files, receiver, done = std::move(done), options = m_options]() mutable {
        auto composition = makePlaybackComposition(files);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [receiver, done = std::move(done), composition = std::move(composition), options]() mutable {
                if (!receiver)
                    return;
                if (!composition) {
                    qCWarning(Logger::app()) << "Playback cannot read its audio:" << composition.error();
                    done(std::unexpected(composition.error()));
                    return;
                }
                LoadedAudio loaded;
                loaded.duration = composition->seconds();
                // Audio without any length loads without an error but also without a playback
                // object.
                if (loaded.duration > 0)
                    loaded.playback = std::make_unique<PulseAudioPlayback>(std::move(*composition), options);
                done(std::move(loaded));
            },
            Qt::QueuedConnection);
    });
}

} // namespace kestrelink::platform
