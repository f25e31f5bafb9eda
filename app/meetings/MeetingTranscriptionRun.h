#pragma once

#include "app/meetings/LocalMeetingRecognition.h"
#include "core/ai/AITextStreamer.h"
#include "core/library/EntryEdit.h"
#include "core/library/LibraryEntry.h"
#include "core/meetings/MeetingTranscriptionQueue.h"
#include "core/meetings/MeetingTranscriptionRetry.h"
#include "platform/audio/SpeechAudio.h"
#include "platform/files/FolderHandle.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

class LibraryStore;

// One transcription of a library entry's saved audio into its transcript. A meeting is mixed
// into one speech file, divided into parts by its plan, and its pending parts go through a
// bounded queue behind a shared back-off; the plan is saved after every part (without waiting
// for the disk), so that a later run with the same model only sends what is missing. A
// dictation is transcribed again whole.
// Main thread; destroying it stops the work, waits for its workers and reports nothing.
class MeetingTranscriptionRun : public QObject {
    Q_OBJECT
public:
    using LocalTranscript =
        std::function<void(const QString& audioFile, std::function<void(const LocalSpeechRecognizer::Result&)> done)>;

    struct Services {
        LibraryStore* store = nullptr;
        CloudTranscriber* transcriber = nullptr;
        // The recognizer on this computer, on the main thread.
        LocalTranscript localTranscript;
        std::function<void(const QString& progress)> setProgress;
        // How long a second of the back-off lasts, and the clock it waits by.
        std::chrono::duration<double> retryUnit = std::chrono::seconds(1);
        RetryClock* retryClock = nullptr;
    };

    struct Outcome {
        // What the coordinator shows: a meeting's failure. A dictation's stays in its entry.
        std::optional<QString> error;
        // The meeting is ready for its automatic notes.
        bool readyForNotes = false;
    };

    static inline const QString preparingAudio = QStringLiteral("Preparing audio…");
    static inline const QString recoveringDictation = QStringLiteral("Recovering your dictation…");
    static inline const QString onDeviceModel = QStringLiteral("apple-on-device");

    MeetingTranscriptionRun(Services services, LibraryEntry entry, QString model, QObject* parent = nullptr);
    ~MeetingTranscriptionRun() override;

    // `finished` runs once, on the main thread, possibly before this returns.
    void start(std::function<void(const Outcome&)> finished);

    // "speech-part-<n>.wav".
    static QString partFileName(int index);
    // Removes every part file a run left in `folder` (also those of older builds).
    static void removeStalePartFiles(const QString& folder);
    static void removeStalePartFiles(const platform::FolderHandle& folder);
    // How many parts go to the transcriber at once.
    static int window(const QString& model) { return model == onDeviceModel ? 1 : 3; }

private:
    struct Shared;

    void startDictation();
    void dictationTranscribed(const std::expected<QString, MeetingFailure>& text);
    void failDictation(const QString& message);

    void startMeeting();
    void speechPrepared(const platform::SpeechAudio::Result& prepared);
    std::expected<void, MeetingFailure> recordPart(int index, const QString& text);
    void partsFinished(const MeetingTranscriptionQueue::Outcome& outcome);
    void failMeeting(const QString& message);

    // The entry left the library (a readable index no longer lists it): the run then ends
    // without writing anything.
    bool entryGone();
    void endQuietly();
    // Saves what the run sets in the entry without waiting for the disk (the run saves after
    // every part); false while the library refuses writes. A write that fails later refuses
    // the next save.
    bool saveProgress(const EntryEdit& edit);
    // The same, then `then` on the main thread once the index holds it (true) or could not be
    // written (false); not once this run is gone.
    void saveThen(const EntryEdit& edit, std::function<void(bool saved)> then);
    void finish(const Outcome& outcome);
    void publishProgress();
    QString failureText(const MeetingFailure& failure) const;

    Services m_services;
    // The entry as the run started from it, with what the run set since.
    LibraryEntry m_working;
    const QString m_model;
    const bool m_isMeeting;
    // The entry was made with another model: what it holds stays until this run's first part.
    bool m_keepsEarlierModel = false;
    QString m_folder;
    // The entry's folder wherever it goes meanwhile: a meeting moved to the Trash during the
    // run takes no part file along.
    std::unique_ptr<platform::FolderHandle> m_folderHandle;
    QString m_speechFile;
    double m_speechSeconds = 0;
    MeetingTranscriptionPlan m_plan;
    std::shared_ptr<RunCancellation> m_cancellation;
    std::shared_ptr<MeetingTranscriptionRetry> m_gate;
    std::unique_ptr<MeetingTranscriptionQueue> m_queue;
    QFuture<platform::SpeechAudio::Result> m_preparation;
    std::function<void(const Outcome&)> m_finished;
    bool m_entryGone = false;
};

} // namespace kestrelink
