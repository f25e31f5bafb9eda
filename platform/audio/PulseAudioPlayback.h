#pragma once

#include "core/library/AudioPlayback.h"
#include "platform/audio/PlaybackComposition.h"
#include "platform/audio/PulseAudioLoop.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace kestrelink::platform {

class PlaybackMixer;

struct PulseAudioPlaybackOptions {
    // Empty: the default output.
    QString sink;
    // How much the sound server holds ahead of the output. Pause, seek and teardown still
    // act at once: the server takes back what it has not played. Less costs more wake-ups.
    std::chrono::milliseconds latency{250};
    // How far decoding runs ahead of the sound server.
    std::chrono::milliseconds decodeAhead{500};
    std::chrono::milliseconds connectTimeout{5000};
    QString streamName = QStringLiteral("Playback");
};

// A composition played through a PulseAudio (or PipeWire-Pulse) playback stream. The stream
// opens at the first play, on a threaded main loop; connecting to the sound server and opening
// the stream run on a thread of their own, so Play returns at once, and what is asked meanwhile
// (pause, seek, speed) is applied once the stream is there. A thread of its own decodes about half a
// second ahead of it, so a long recording is never in memory. Pause corks the stream, a seek
// or a new speed flushes it and decodes afresh from the exact position. The position is the
// media time heard now: the stream's latency, taken back from what was written since the
// last seek, through the tempo. Lives on the main thread.
class PulseAudioPlayback final : public AudioPlayback {
public:
    explicit PulseAudioPlayback(PlaybackComposition composition, PulseAudioPlaybackOptions options = {});
    ~PulseAudioPlayback() override;
    PulseAudioPlayback(const PulseAudioPlayback&) = delete;
    PulseAudioPlayback& operator=(const PulseAudioPlayback&) = delete;

    void play(double rate) override;
    void pause() override;
    void setRate(double rate) override;
    void seek(double seconds) override;
    double currentTime() const override;
    void setStoppedHandler(std::function<void()> handler) override;

    // The server's index of the playback stream (a "sink input"), or UINT32_MAX.
    uint32_t streamIndex() const;

private:
    // On the opener thread: connects, opens the stream and starts the decoder.
    bool open();
    void startOpening();
    void openFinished(quint64 attempt, bool opened);
    void close();
    // Starts the audio afresh at `seconds` and `tempo`; the loop is locked, if there is one.
    void restartLocked(double seconds, double tempo);
    void uncorkLocked();
    double heardLocked() const;
    void decode();
    // From the loop's thread: the stream or the connection went away without being closed.
    void reportDeath();

    static void streamStateChanged(pa_stream* stream, void* self);
    static void streamWritable(pa_stream* stream, size_t bytes, void* self);
    static void streamUnderflow(pa_stream* stream, void* self);
    static void streamDrained(pa_stream* stream, int success, void* self);
    // Drops the question whether the stream played out, so that its answer reaches nothing.
    void cancelDrainLocked();

    const PlaybackComposition m_composition;
    const PulseAudioPlaybackOptions m_options;
    const std::unique_ptr<PlaybackMixer> m_mixer; // the decoding thread's only
    const int m_sampleRate;
    std::function<void()> m_onStopped;
    // Receives, on the main thread, what the loop's thread reports.
    QObject m_notifier;

    PulseAudioLoop m_server;
    // The server's loop and connection while open.
    pa_threaded_mainloop* m_loop = nullptr;
    pa_context* m_context = nullptr;
    pa_stream* m_stream = nullptr;
    std::thread m_decoder;

    // While the opener runs, it alone touches the loop, the stream and the audio's state; the
    // main thread keeps what is asked meanwhile.
    std::thread m_opener;
    bool m_opening = false;
    quint64 m_openAttempt = 0;
    bool m_playingAsked = false;
    double m_tempoAsked = 1.0;
    std::optional<double> m_seekAsked;
    double m_positionWhileOpening = 0;

    // Guarded by the loop's lock while the loop exists.
    bool m_quit = false;
    bool m_closing = false;
    bool m_dead = false;
    bool m_streamReady = false;
    // Whether the stream has been uncorked since it opened.
    bool m_uncorked = false;
    // The current stretch of audio: where in the media it starts, its tempo and number, the
    // frames written of it, whether the decoder has written all of it, and whether the
    // server has played all of it.
    double m_segmentStart = 0;
    double m_tempo = 1.0;
    quint64 m_generation = 0;
    int64_t m_framesWritten = 0;
    bool m_allWritten = false;
    bool m_drained = false;
    // Asked once all is written: answered when the server has played it all.
    pa_operation* m_drain = nullptr;
    // The position as last read (the seek target until the sound gets there).
    mutable double m_lastHeard = 0;
};

class PulseAudioPlaybackEngine final : public AudioPlaybackEngine {
public:
    explicit PulseAudioPlaybackEngine(PulseAudioPlaybackOptions options = {}) : m_options(std::move(options)) {}
    void load(const QStringList& files, QObject* context, LoadHandler done) override;

private:
    PulseAudioPlaybackOptions m_options;
};

} // namespace kestrelink::platform
