#pragma once

#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AudioCapture.h"
#include "platform/audio/AudioLevelMeter.h"
#include "platform/audio/PauseTail.h"
#include "platform/audio/TrackPlacement.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrelink::platform {

// Records one opened capture into an AAC ".m4a" file with a level meter. Its reports arrive
// as signals on the thread it lives on, after the file has been closed, whichever thread the
// audio ran on. Opening and finishing the file wait for the disk, so an owner on the
// interface thread may run `prepare`, `record` and `stop` on a worker (one at a time); the
// recorder's own reports still arrive where it lives, and one that comes after `stop` changes
// nothing.
class AudioFileRecorder : public QObject {
    Q_OBJECT
public:
    using Clock = std::chrono::steady_clock;

    // `capture` must already be open.
    AudioFileRecorder(std::unique_ptr<AudioCapture> capture, QString path,
                      AacFileWriter::Settings settings = {}, QObject* parent = nullptr);
    ~AudioFileRecorder() override;

    // Places the audio by the time each buffer was captured, counted from `origin` on `clock`
    // (the clock the capture stamps its buffers with): what the capture did not deliver
    // becomes silence, what it delivers twice over is left out, what was captured during a
    // pause has no place even when it arrives after it, and `stop` fills the file up to the
    // moment the recording was paused or stopped. A decoder finds each frame at its moment:
    // the encoder's priming takes the place of the first frames. Without it the file holds
    // the frames as they come, and a pause drops what arrives during it. Before `record`.
    void placeByTime(Clock::time_point origin, std::function<Clock::time_point()> clock);
    // Creates (or overwrites) the file and writes its header.
    std::expected<void, QString> prepare();
    // Starts the audio flowing into the file; false when it does not begin.
    bool record();
    // Ends the recording and closes the file. Reports `finished(true)` later.
    void stop();
    // While paused the audio is dropped, so the file runs on with no gap where the pause was.
    // A second pause keeps the moment of the first.
    void pause();
    // False when the recording has ended meanwhile (its stream died, its file failed). The
    // capture times what follows afresh.
    bool resume();

    bool isRecording() const;
    bool isPaused() const { return m_paused.load(); }
    QString path() const { return m_path; }
    AudioLevelMeter::Powers takePowers() { return m_meter.take(); }
    // Seconds of audio in the file so far (placed by time, the encoder's priming included);
    // may be read from any thread.
    double recordedSeconds() const;

Q_SIGNALS:
    // The recording is over and the file closed; `successfully` is false when it ended
    // because the stream died (device gone, killed by the server, server gone).
    void finished(bool successfully);
    // Writing the file failed (disk full, file removed); the recording is over.
    void encodeErrorOccurred(const QString& message);

private:
    enum class State { idle, prepared, recording, stopped };

    struct Timeline {
        TrackPlacement placement;
        std::function<Clock::time_point()> clock;
        PauseTail pauseTail;
    };

    void endUnexpectedly(bool streamDied, const QString& message);
    void closeFile();
    // On the capture's thread: one buffer into the file.
    std::expected<void, QString> writeBuffer(const AudioCaptureBuffer& buffer);
    // `frames` of `samples` going to file frame `position`: silence before them where the
    // file is short of it, and the frames it already has left out.
    std::expected<void, QString> writeAt(int64_t position, const float* samples, size_t frames);
    // Silence up to file frame `position`.
    std::expected<void, QString> fillTo(int64_t position);

    std::unique_ptr<AudioCapture> m_capture;
    QString m_path;
    AacFileWriter::Settings m_settings;
    AacFileWriter m_writer;
    AudioLevelMeter m_meter;
    mutable std::mutex m_stateMutex;
    State m_state = State::idle;
    std::atomic<bool> m_writeFailed{false};
    std::atomic<bool> m_paused{false};
    // On the capture's thread: the pause under way has had its fragment written out.
    bool m_flushedForPause = false;
    int m_channels = 1;
    std::atomic<int64_t> m_frames{0};
    // Set before the audio flows; its pause fields change under `m_timeMutex`.
    std::optional<Timeline> m_timeline;
    mutable std::mutex m_timeMutex;
    std::vector<float> m_silence;
};

} // namespace kestrelink::platform
