#pragma once

#include "core/dictation/DictationError.h"
#include "platform/audio/AacFileWriter.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrelink {

namespace platform {
class AudioFileRecorder;
}

// The microphone recorder of short recordings (dictation, spoken instructions, the setup's
// microphone test): records the default audio input into an AAC ".m4a" and publishes how
// loud the voice is about forty times a second. Every operation runs on the main thread;
// what waits for the sound server or the disk (opening the microphone, writing the file's
// header, finishing and syncing it) runs on workers, and its outcome comes back here.
class DictationRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QDateTime startedAt READ startedAt NOTIFY startedAtChanged)
    Q_PROPERTY(double inputLevel READ inputLevel NOTIFY inputLevelChanged)

public:
    // Why a start failed: one of the dictation failures, or the system's own reason when the
    // file or its folder cannot be created.
    struct StartError {
        std::optional<DictationError> dictationError;
        QString systemMessage;

        QString description() const;
        bool operator==(DictationError error) const { return dictationError == error; }
    };
    using StartResult = std::expected<void, StartError>;
    using StartHandler = std::function<void(const StartResult&)>;

    struct Options {
        // Empty: the default source.
        QString source;
        std::chrono::milliseconds meteringInterval{25};
        // Where temporary recordings go; empty: temporaryFolder().
        QString temporaryFolder;
        // The wall clock of start times.
        std::function<QDateTime()> clock;
        // The clock that times a take, which no change of the wall clock moves.
        std::function<std::chrono::steady_clock::time_point()> steadyClock;
        platform::AacFileWriter::Settings format;
    };

    explicit DictationRecorder(QObject* parent = nullptr);
    explicit DictationRecorder(Options options, QObject* parent = nullptr);
    ~DictationRecorder() override;

    bool isRecording() const { return m_isRecording; }
    // Invalid while nothing records.
    QDateTime startedAt() const { return m_startedAt; }
    double inputLevel() const { return m_inputLevel; }
    bool isStarting() const { return m_isStarting; }
    // A file that was stopped or cancelled is still being finished.
    bool isFinishingIntentionally() const { return m_finishing > 0; }
    QString recordingPath() const { return m_recordingPath; }
    // Seconds of audio handed to the running recording's file so far; zero while none runs.
    double recordedSeconds() const;

    // Starts recording into `path` (empty: a new temporary file). `done` runs once on the
    // main thread when recording has begun or the start failed; it does not run when this
    // recorder is destroyed first.
    void start(const QString& path = {}, StartHandler done = {});
    // Ends the recording and returns its file, or nothing (not recording, a take shorter than
    // 0.3 s, whose file is deleted, or no file on disk). The file is finished on a worker:
    // read it only once `whenFinished` says so.
    std::optional<QString> stop();
    // Ends the recording and deletes its file; harmless in every state.
    void cancel();
    // Runs `done` on the main thread once every file this recorder stopped or cancelled so
    // far is finished (or deleted); at once when none is on its way.
    void whenFinished(std::function<void()> done);
    // Waits until then: for the program's end, which must not cut a file short.
    void waitUntilFinished();

    // Deletes temporary recordings a day old or older.
    static void removeStaleRecordings();
    static void removeStaleRecordings(const QString& folder, const QDateTime& now);
    // The same once on a worker thread; returns at once.
    static void removeStaleRecordingsInBackground();
    // Where recordings without a library entry go: "KestrelinkDictation" in the user's runtime
    // folder ($XDG_RUNTIME_DIR), else in "$XDG_CACHE_HOME/kestrelink".
    static QString temporaryFolder();
    // A new file name in `folder`. The folder is created private (0700) when missing; an
    // existing one that is a link, belongs to someone else or lets others in is refused.
    static std::expected<QString, QString> makeTemporaryRecordingURL(const QString& folder);

    // Voice level 0…1 from the average and peak power in dBFS.
    static double levelFromPower(float averagePower, float peakPower);
    void publishInputLevel(double level);

    // Receives every computed level, published or not.
    std::function<void(double)> onInputLevelChanged;
    // A recording that ended without being asked to, with its partial file (empty when none
    // is on disk). The recorder is idle again when this runs.
    std::function<void(DictationError, const QString&)> onRecordingFailure;

Q_SIGNALS:
    void isRecordingChanged(bool isRecording);
    void startedAtChanged(const QDateTime& startedAt);
    void inputLevelChanged(double inputLevel);

private:
    struct StartAttempt;
    void finishStart(const std::shared_ptr<StartAttempt>& attempt);
    void startMetering();
    void stopMetering();
    void meterTick();
    void handleUnexpectedFinish(platform::AudioFileRecorder* reporter);
    // Ends the running recording's file on a worker; deletes the file afterwards when asked.
    void dropRecorder(bool deleteFile = false);
    void fileFinished();
    void setRecordingState(bool recording, const QDateTime& startedAt);
    QDateTime now() const;

    Options m_options;
    bool m_isRecording = false;
    QDateTime m_startedAt;
    double m_inputLevel = 0;
    QPointer<platform::AudioFileRecorder> m_recorder;
    QString m_recordingPath;
    QTimer m_meterTimer;
    std::chrono::steady_clock::time_point m_startedSteady;
    bool m_isStarting = false;
    // Files on their way to being finished, and who waits for them.
    int m_finishing = 0;
    std::vector<std::function<void()>> m_finishWaiters;
};

} // namespace kestrelink
