#pragma once

#include "app/dictation/DictationMicrophone.h"
#include "app/dictation/LiveDictationPreview.h"
#include "core/ai/AIProvider.h"
#include "core/common/Scheduler.h"
#include "core/dictation/DictationState.h"
#include "core/dictation/LiveVoiceEnvelope.h"
#include "core/library/LibraryEntry.h"

#include <QFuture>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class AITextStreamer;
class CloudTranscriber;
class DictationTranscriptionRun;
class LibraryStore;
class OnDeviceFileTranscriber;
class SettingsManager;
class TextCaptureService;
namespace platform {
class FrontApplicationTracker;
}

// Runs one dictation at a time: the dictation shortcut starts recording into a new library
// entry, the next press stops it, and the words are transcribed (on this computer or in the
// cloud), cleaned up in the target application's style or, when text was selected as the
// recording began, used as the instruction that rewrites that selection, and pasted into
// the application that was in front. Failures end in the `error` state with their message;
// a recording that was kept can be transcribed again. Main thread only.
//
// What the recording display follows: `state` and the level, waveform, caption and
// destination properties, each with its change signal; every assignment of `state` emits
// `stateChanged` (and calls `onStateChanged`), also when the value did not change.
class DirectDictationController : public QObject {
    Q_OBJECT
    Q_PROPERTY(kestrelink::DictationState state READ state NOTIFY stateChanged)
    Q_PROPERTY(double inputLevel READ inputLevel NOTIFY inputLevelChanged)
    Q_PROPERTY(double liveLevel READ liveLevel NOTIFY liveLevelChanged)
    Q_PROPERTY(QString liveText READ liveText NOTIFY liveTextChanged)
    Q_PROPERTY(QString livePreviewMessage READ livePreviewMessage NOTIFY livePreviewMessageChanged)
    Q_PROPERTY(QList<double> waveformLevels READ waveformLevels NOTIFY waveformLevelsChanged)
    Q_PROPERTY(QImage destinationIcon READ destinationIcon NOTIFY destinationChanged)
    Q_PROPERTY(QString destinationName READ destinationName NOTIFY destinationChanged)
    Q_PROPERTY(bool hasKeptAudio READ hasKeptAudio NOTIFY lastAudioFileChanged)
    Q_PROPERTY(bool hasSavedRecording READ hasSavedRecording NOTIFY savedRecordingChanged)

public:
    using State = DictationState;

    static constexpr int waveformLength = 40;

    struct Timings {
        // A recording stops by itself after this long.
        std::chrono::milliseconds maxDuration{300'000};
        // How long `completed` shows before `idle`.
        std::chrono::milliseconds completedDisplay{900};
        // How long an error without kept audio shows before `idle`.
        std::chrono::milliseconds errorDisplay{3000};
        // Between the end of a recording and reading its file.
        std::chrono::milliseconds settle{120};
        // Before the one more attempt of a cloud transcription that failed on the way.
        std::chrono::milliseconds transcriptionRetry{1500};
    };

    struct Dependencies {
        LibraryStore* store = nullptr;
        SettingsManager* settings = nullptr;
        TextCaptureService* textCapture = nullptr;
        // The application in front when a dictation starts, for its name and icon.
        platform::FrontApplicationTracker* frontApplications = nullptr;
        // Clean-up and rewrites.
        AITextStreamer* textModels = nullptr;
        CloudTranscriber* cloudTranscriber = nullptr;
        std::shared_ptr<OnDeviceFileTranscriber> onDeviceTranscriber;
        // Readies a provider while the user speaks, so that the first request does not wait.
        std::function<QFuture<void>(AIProvider)> prewarm;
        std::unique_ptr<DictationMicrophone> microphone;
        LiveDictationPreview::Backends livePreview;
        // Opens the desktop's microphone settings.
        std::function<void()> openMicrophoneSettings;
        // Runs once, when the controller is made: removes stale temporary recordings.
        std::function<void()> removeStaleRecordings;
        // Where every wait happens; the event loop's when empty.
        Scheduler* scheduler = nullptr;
        // Seconds on a steady clock, for the level display and the latency log.
        std::function<double()> monotonicSeconds;
    };

    explicit DirectDictationController(Dependencies dependencies, QObject* parent = nullptr);
    DirectDictationController(Dependencies dependencies, Timings timings, QObject* parent = nullptr);
    ~DirectDictationController() override;

    const State& state() const { return m_state; }
    // The last raw microphone level, 0…1.
    double inputLevel() const { return m_inputLevel; }
    // The level smoothed for the live meter.
    double liveLevel() const { return m_liveLevel; }
    const QString& liveText() const { return m_liveText; }
    const QString& livePreviewMessage() const { return m_livePreviewMessage; }
    // The last 40 sampled raw levels, oldest first.
    const QList<double>& waveformLevels() const { return m_waveformLevels; }
    // The application in front when the dictation started.
    const QImage& destinationIcon() const { return m_destinationIcon; }
    const QString& destinationName() const { return m_destinationName; }
    // The recording of the last dictation while it can be transcribed again.
    const std::optional<QString>& lastAudioFile() const { return m_lastAudioFile; }
    bool hasKeptAudio() const { return m_lastAudioFile.has_value(); }
    // The library entry of the current or last dictation.
    const std::optional<QUuid>& recordingEntryID() const { return m_recordingEntryID; }
    // That entry is in the library (a take too short to keep, or a start that failed, left
    // none).
    bool hasSavedRecording() const;
    bool isStarting() const { return m_isStarting; }
    LiveDictationPreview& livePreview() { return *m_livePreview; }

    // The dictation shortcut, the menu entry and the display's stop button.
    void toggle();
    // Escape and the display's close button: ends whatever runs, keeping a recording that
    // was already handed to transcription.
    void cancel();
    // Transcribes the kept recording again.
    void retryTranscription();
    // The program quits: ends what runs and marks the entry so that its audio can be
    // retried later. Leaves the state as it is.
    void handleAppTermination();
    // The program became active again: live captions that stopped for a reason the user
    // could fix meanwhile start again.
    void handleAppDidBecomeActive();

    // Set by the shell.
    std::function<void(const State&)> onStateChanged;
    std::function<void(const QUuid&)> onOpenSavedRecording;

Q_SIGNALS:
    void stateChanged(const kestrelink::DictationState& state);
    void inputLevelChanged(double level);
    void liveLevelChanged(double level);
    void liveTextChanged(const QString& text);
    void livePreviewMessageChanged(const QString& message);
    void waveformLevelsChanged(const QList<double>& levels);
    void destinationChanged();
    void lastAudioFileChanged();
    // The entry of `recordingEntryID` came into the library or left it.
    void savedRecordingChanged();

private:
    friend class DictationTranscriptionRun;
    struct StartTask {
        quint64 generation = 0;
        bool cancelled = false;
        // The entry this start prepared.
        std::optional<QUuid> entryID;
    };
    enum class RunKind { first, retry };

    void start();
    void beginRecording(const std::shared_ptr<StartTask>& task);
    void recorderStarted(const std::shared_ptr<StartTask>& task, const DictationRecorder::StartResult& result);
    void startFailed(const std::shared_ptr<StartTask>& task, const DictationRecorder::StartError& error);
    void finishStart(const std::shared_ptr<StartTask>& task);
    void handleStartFailure(const DictationRecorder::StartError& error);
    void prewarmProviderIfNeeded();
    void scheduleMaxDurationStop();
    void stop();
    void fail(const QString& message);
    // `note`: what the inserted text went without, shown longer than a plain completion.
    void complete(const QString& note = {});
    void discardEntry();
    void discardEntry(const std::optional<QUuid>& entryID);
    void handleInputLevel(double level);
    void handleRecordingFailure(DictationError error, const QString& partialFile);
    void handleLivePreviewText(const QString& text);
    void handleLivePreviewStatus(const QString& message);
    // Written on the library's own thread, whatever library.json is doing meanwhile; at the
    // program's end the library writes it before the program goes.
    void updateRecordingEntry(LibraryEntry::Status status, const std::optional<QString>& transcript = std::nullopt,
                              const std::optional<QString>& error = std::nullopt);
    void listPreparedEntry();
    void startRun(RunKind kind, double startInstant, const QString& file);
    void finishRun(RunKind kind, double startInstant, quint64 generation);
    void logLatency(const char* stage, double startInstant) const;
    double now() const;

    void setState(const State& state);
    void setInputLevel(double level);
    void setLiveLevel(double level);
    void setLiveText(const QString& text);
    void setLivePreviewMessage(const QString& message);
    void setLastAudioFile(const std::optional<QString>& file);
    void stopLivePreview();

    Dependencies m_deps;
    Timings m_timings;
    Scheduler& m_scheduler;
    LiveDictationPreview* m_livePreview = nullptr;

    State m_state;
    double m_inputLevel = 0;
    double m_liveLevel = 0;
    LiveVoiceEnvelope m_voiceEnvelope;
    std::optional<double> m_lastWaveformSample;
    QString m_liveText;
    QString m_livePreviewMessage = LiveDictationPreview::listeningText();
    QList<double> m_waveformLevels;
    QImage m_destinationIcon;
    QString m_destinationName;
    std::optional<QUuid> m_recordingEntryID;
    // The entry of the dictation that is starting, listed once the microphone records.
    std::optional<LibraryEntry> m_preparedEntry;
    std::optional<QString> m_lastAudioFile;
    std::optional<QString> m_selectedTextAtStart;
    // Counts the reads of the selection at start; an answer for an earlier one is dropped.
    quint64 m_selectionRead = 0;

    std::shared_ptr<StartTask> m_startTask;
    QPointer<DictationTranscriptionRun> m_transcribeTask;
    std::unique_ptr<ScheduledCall> m_errorDismissTask;
    std::unique_ptr<ScheduledCall> m_maxDurationTask;
    bool m_didOpenMicrophoneSettings = false;
    bool m_isStarting = false;
    quint64 m_startGeneration = 0;
    quint64 m_transcribeGeneration = 0;
};

} // namespace kestrelink
