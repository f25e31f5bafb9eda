#pragma once

#include "platform/audio/AacFileWriter.h"
#include "platform/audio/AudioCapture.h"
#include "platform/audio/MeetingAudioSink.h"
#include "platform/audio/MeetingRecorder.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrelink::platform {

class AudioFileRecorder;

// The meeting recorder over the sound server: the default input into an AAC file, and the
// monitor of the default output (everything played, this program's own sound included, since
// a monitor cannot leave one program out) into a CAF file. System audio follows the default
// output when the user switches it or it goes away.
class PulseMeetingRecorder final : public QObject, public MeetingRecorder {
    Q_OBJECT
public:
    static inline const QString systemAudioDeclined =
        QStringLiteral("The sound server declined to record system audio.");
    static inline const QString systemAudioStreamFailed = QStringLiteral("The system audio stream failed.");
    static inline const QString defaultMonitor = QStringLiteral("@DEFAULT_MONITOR@");

    struct Options {
        // Makes each capture; the sound server's when empty.
        std::function<std::unique_ptr<AudioCapture>()> makeCapture;
        // Empty: the default input.
        QString microphoneSource;
        // The default output's monitor, followed as the default changes; any other source is
        // recorded as it is.
        QString systemAudioSource = defaultMonitor;
        AacFileWriter::Settings microphoneFormat;
        MeetingAudioSink::Options systemAudio;
        // The monotonic clock the captures stamp their buffers with; both tracks are placed
        // by it from one origin. The system audio's own clock, when set, is ignored.
        std::function<std::chrono::steady_clock::time_point()> clock;
    };

    explicit PulseMeetingRecorder(QObject* parent = nullptr);
    explicit PulseMeetingRecorder(Options options, QObject* parent = nullptr);
    ~PulseMeetingRecorder() override;

    // Opens both captures, creates the files and lets the audio flow on a worker: the sound
    // server's answers and the disk are never waited for on this thread.
    void start(const QString& folder, bool systemAudio, StartHandler done) override;
    void pause() override;
    StartResult resume() override;
    std::chrono::steady_clock::duration sinceStart() const override;
    // The files are finished on a thread of their own; `done` comes back to this thread.
    void stop(StopHandler done) override;
    QStringList stopNow() override;

private:
    struct StartAttempt;
    struct Closing;
    // On the worker: everything that waits, up to both captures running.
    static void runStart(StartAttempt& attempt, const QPointer<PulseMeetingRecorder>& self);
    void finishStart(const std::shared_ptr<StartAttempt>& attempt);
    // Closes what a start left running that no recording took over, off this thread.
    static void closeAbandoned(const std::shared_ptr<StartAttempt>& attempt);
    void microphoneEnded(AudioFileRecorder* reporter, const QString& message);
    // Reports a failure of the system-audio capture of `generation`, if it still runs.
    void systemAudioFailed(quint64 generation, const QString& message);
    // Takes the running captures out of the recorder, both tracks ending now.
    std::shared_ptr<Closing> takeCaptures();

    Options m_options;
    bool m_starting = false;
    QPointer<AudioFileRecorder> m_microphone;
    std::unique_ptr<AudioCapture> m_systemCapture;
    std::shared_ptr<MeetingAudioSink> m_sink;
    // Frame 0 of both files of the running recording, on the captures' clock.
    std::optional<std::chrono::steady_clock::time_point> m_origin;
    // Counts starts and stops, so that a report of an earlier capture is known as such.
    quint64 m_generation = 0;
    // Stops whose files are still being finished.
    std::vector<std::shared_ptr<Closing>> m_closings;
};

} // namespace kestrelink::platform
