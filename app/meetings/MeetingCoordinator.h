#pragma once

#include "app/meetings/LocalMeetingRecognition.h"
#include "app/meetings/MeetingTranscriptionRun.h"
#include "app/shell/ShellServices.h"
#include "core/ai/AIProvider.h"
#include "core/ai/AITextStreamer.h"
#include "core/ai/CollectedText.h"
#include "core/common/Scheduler.h"
#include "core/meetings/MeetingNotesRun.h"
#include "core/meetings/MeetingDetectionProbes.h"
#include "core/meetings/MeetingRecordingRules.h"
#include "platform/audio/MeetingRecorder.h"

#include <QFuture>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrelink {

class AIServiceManager;
class LibraryStore;
class UserDefaults;

// Owns the life of a meeting recording: starts it into a new library entry, pauses and
// resumes it, stops it with or without transcription, stops it by itself when its linked
// meeting has ended or its capture failed. It also hosts the long work on saved entries, one
// at a time: the transcription of a meeting or dictation and the writing of meeting notes.
// Its state is what the status item and the library window show. One per process; main
// thread only.
class MeetingCoordinator final : public ShellMeeting {
    Q_OBJECT
public:
    using Clock = RecordedTime::Clock;
    using TranscriptHandler = std::function<void(const LocalSpeechRecognizer::Result&)>;
    // Answers a notes request in place of the AI provider: (instructions, input) -> text.
    using NotesCompletion = MeetingNotesRun::Request;

    struct Options {
        // The monotonic clock of recorded time; the wall clock of entry dates.
        std::function<Clock::time_point()> clock;
        std::function<double()> referenceNow;
        // The hand-off after a stop and the recognition watchdog.
        Scheduler* scheduler = nullptr;
        // How often a hand-off looks whether another run still holds the coordinator.
        std::chrono::milliseconds handOffInterval{250};
        std::chrono::milliseconds recognitionWatchdog = LocalMeetingRecognition::minimumWatchdog;
        std::function<std::unique_ptr<LocalSpeechRecognizer>()> makeRecognizer;

        // Transcription and notes. Without these the coordinator uses an AI service manager of
        // its own, the user's transcription model, provider and text model, and the
        // application's user defaults.
        AITextStreamer* ai = nullptr;
        CloudTranscriber* transcriber = nullptr;
        NotesCompletion notesCompletion;
        std::function<QString()> transcriptionModel;
        std::function<std::pair<AIProvider, QString>()> notesModel;
        UserDefaults* defaults = nullptr;
        // How long one second of the transcription back-off lasts, and the clock it runs by.
        std::chrono::duration<double> retryUnit = std::chrono::seconds(1);
        RetryClock* retryClock = nullptr;
        // How often automatic notes look whether another run still holds the coordinator.
        std::chrono::milliseconds notesInterval{250};
        // Whether the notes provider can answer before automatic notes are written (a key is
        // stored, the on-device model exists). None: the key store's and the system's word;
        // never asked while `notesCompletion` answers in place of a provider.
        std::function<QFuture<bool>(AIProvider)> notesProviderReady;
    };

    MeetingCoordinator(LibraryStore& store, std::unique_ptr<platform::MeetingRecorder> recorder,
                       QObject* parent = nullptr);
    MeetingCoordinator(LibraryStore& store, std::unique_ptr<platform::MeetingRecorder> recorder,
                       Options options, QObject* parent = nullptr);
    ~MeetingCoordinator() override;

    std::optional<QUuid> recordingID() const override { return m_recordingID; }
    bool isPaused() const override { return m_isPaused; }
    bool isStarting() const override { return m_isStarting; }
    bool isStopping() const override { return m_isStopping; }
    std::optional<QUuid> processingID() const override { return m_processingID; }
    QString progress() const override { return m_progress; }
    std::optional<QString> error() const override { return m_error; }
    void setError(const std::optional<QString>& error) override;
    double elapsedSeconds() const override;
    // The finished stretches, and the start of the running one (none while paused or idle).
    double elapsed() const { return m_recorded.elapsed(); }
    std::optional<Clock::time_point> resumedAt() const { return m_recorded.resumedAt(); }
    // The detected meeting the running recording is linked to; none for an unlinked one.
    const std::optional<QString>& meetingSourceID() const { return m_meetingSourceID; }

    void start(bool systemAudio, const QVariant& meeting, std::function<void()> done) override;
    void togglePause() override;
    void stop(bool transcribe, std::function<void()> done) override;
    // The program ends with no event loop left to finish a stop: a running recording, or one
    // being stopped, is saved with its duration before this returns, as a stop without
    // transcription saves it.
    void handleAppTermination() override;
    // Transcribes the entry's saved audio into its transcript (a meeting in parts that a later
    // run resumes, a dictation whole); nothing while another run holds the coordinator.
    void transcribe(const QUuid& entryID) override;
    // Writes notes and, for an untitled meeting, a title from the transcript, as a suggestion
    // the user reviews; nothing while another run holds the coordinator.
    void writeNotes(const QUuid& entryID, const QString& instructions) override;
    // After a transcription: writes the notes of a meeting whose notes are blank, once no run
    // holds the coordinator, unless the user turned automatic notes off. Skipped quietly
    // while the chosen provider cannot answer: the Notes tab says what is missing.
    void scheduleAutomaticNotes(const QUuid& entryID);
    void checkMeetingEnd() override;
    void setCanStart(std::function<bool()> canStart) override;
    void setOnRecordingChanged(std::function<void()> onRecordingChanged) override;

    // Meeting detection's probes; none until detection runs, and recordings are unlinked then.
    void setProbes(MeetingDetectionProbes* probes) { m_probes = probes; }
    // What a transcription or notes run publishes while it holds the coordinator.
    void setProcessingID(const std::optional<QUuid>& id);
    void setProgress(const QString& progress);

    // Transcribes `audioFile` with the speech recognizer on this computer; `done` runs once,
    // on the main thread. Gives up after the larger of the watchdog and twice the audio's length.
    void localTranscript(const QString& audioFile, TranscriptHandler done);

private:
    void failStart(const QUuid& id, const QString& description);
    // The index write that should have listed a new recording's entry failed.
    void entryRefused(const QUuid& id);
    void finishStop(const QUuid& id, bool transcribe, double duration, const QStringList& files);
    void handleRecorderFailure(const MeetingFailure& failure);
    void transcribeAfterRecording(const QUuid& id);
    void scheduleHandOff();
    void transcriptionFinished(const QUuid& id, const MeetingTranscriptionRun::Outcome& outcome);
    void writeNotes(const QUuid& entryID, const QString& instructions, std::function<void()> then);
    // The runs, once their entry is read whole.
    void startTranscription(const LibraryEntry& entry);
    void startNotes(const LibraryEntry& entry, const QString& instructions, std::function<void()> done);
    void queueAutomaticNotes(const QUuid& id);
    void writeAutomaticNotes(const QUuid& id);
    void scheduleNotesCheck(std::chrono::milliseconds delay);
    MeetingNotesRun::Request notesRequest(AIProvider provider, const QString& model);
    AIServiceManager& ownAI();
    UserDefaults& defaults() const;
    void recordingChanged();
    void publish();
    Clock::time_point now() const { return m_options.clock(); }

    LibraryStore& m_store;
    std::unique_ptr<platform::MeetingRecorder> m_recorder;
    Options m_options;
    MeetingDetectionProbes* m_probes = nullptr;
    // Made on first use when no AI services were given.
    std::unique_ptr<AIServiceManager> m_ownAI;
    std::function<bool()> m_canStart;
    std::function<void()> m_onRecordingChanged;

    std::optional<QUuid> m_recordingID;
    bool m_isPaused = false;
    bool m_isStarting = false;
    bool m_isStopping = false;
    // The entry of the start under way, and whether its index write has failed meanwhile.
    std::optional<QUuid> m_startingID;
    bool m_startRefused = false;
    std::optional<QUuid> m_processingID;
    QString m_progress;
    std::optional<QString> m_error;
    std::optional<QString> m_meetingSourceID;
    RecordedTime m_recorded;
    // The duration the stop under way saves.
    double m_stopDuration = 0;
    // Callers of a stop that came while another was under way; told when it is over.
    std::vector<std::function<void()>> m_stopWaiters;
    // Saved recordings waiting for the coordinator to be free, oldest first.
    std::deque<QUuid> m_handOffs;
    std::unique_ptr<ScheduledCall> m_handOffCheck;
    // Transcribed meetings waiting for their automatic notes, oldest first.
    std::deque<QUuid> m_notesWaits;
    std::unique_ptr<ScheduledCall> m_notesCheck;
    // The run that holds `processingID`, if any; declared after what it uses.
    std::unique_ptr<MeetingTranscriptionRun> m_transcriptionRun;
    std::unique_ptr<MeetingNotesRun> m_notesRun;
};

} // namespace kestrelink
