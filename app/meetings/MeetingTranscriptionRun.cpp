/*
 * Transcribes one library entry, a dictation in a single request or a meeting in parts, and stores
 * status, text and errors in the entry as it goes. For a meeting it prepares one speech file,
 * resumes or builds a plan of parts, lets a queue cut and recognize the pending parts on workers,
 * saves each text in `recordPart` and closes in `partsFinished`. `m_working` is the run's own copy
 * of the entry; the library's entry changes only through staged edits, so the two are updated side
 * by side. An entry that has left the library ends the run quietly, and `finish` calls the owner
 * back at most once.
 */
#include "app/meetings/MeetingTranscriptionRun.h"

#include "core/common/FileUtils.h"
#include "core/common/FutureDelivery.h"
#include "core/common/Graphemes.h"
#include "core/library/AudioFileContent.h"
#include "core/library/LibraryLeftovers.h"
#include "core/library/LibraryStore.h"
#include "core/meetings/ElapsedTime.h"
#include "core/meetings/MeetingLog.h"
#include "core/meetings/TranscriptionPlanRules.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QFileInfo>

#include <cmath>
#include <condition_variable>
#include <mutex>

namespace kestrelink {

namespace {

namespace Texts {
const QString dictationNoAudio = QStringLiteral("No audio was saved. Start a new dictation.");
const QString dictationNoSpeech = QStringLiteral("No speech was detected. Your audio is saved; try another transcription model.");
const QString dictationNotSaved = QStringLiteral("Could not save the transcript. Your audio is safe.");
const QString meetingNoAudio = QStringLiteral("No audio was saved. Start a new recording.");
const QString recordingEmpty = QStringLiteral("The recording contains no audio.");
const QString updateToResume = QStringLiteral("Update Kestrelink to resume this transcription.");
const QString progressNotSaved = QStringLiteral("Cannot save transcription progress. Your audio is safe.");
const QString rangesMissing = QStringLiteral("Some audio ranges are still missing. Retry to finish the transcript.");
const QString meetingNoSpeech = QStringLiteral(
    "No speech was detected. Your audio is saved; you can retry with another transcription model.");
const QString meetingNotSaved = QStringLiteral("Cannot save the transcript. Your audio is safe.");
// A dictation whose title is exactly this text counts as unnamed and takes its title from the
// transcript.
const QString savedDictation = QStringLiteral("Saved dictation");
} // namespace Texts

// Counted in graphemes, so that shortening a title never splits a character made of several code
// points.
constexpr qsizetype dictationTitleCharacters = 65;

// Hands an audio file to the recognizer on the main thread and waits for its answer on the
// calling worker; a cancelled run stops waiting at once.
std::expected<QString, MeetingFailure> recognizeOnMainThread(QObject* context,
                                                            const MeetingTranscriptionRun::LocalTranscript& recognize,
                                                            const QString& file, RunCancellation& cancellation)
{
    struct Answer {
        std::mutex mutex;
        std::condition_variable arrived;
        std::optional<LocalSpeechRecognizer::Result> result;
    };
    // Shared, because a cancelled wait returns while the recognizer may still be working; its late
    // answer then has a place to go.
    auto answer = std::make_shared<Answer>();
    auto deliver = [answer](const LocalSpeechRecognizer::Result& result) {
        std::lock_guard lock(answer->mutex);
        // The first answer wins: a cancellation and the recognizer's result may both arrive, and
        // the second is dropped.
        if (!answer->result)
            answer->result = result;
        answer->arrived.notify_all();
    };
    // Cancelling delivers a failure the same way as an answer and so ends the wait below. The
    // handler is added before this thread takes the mutex, because `deliver` locks it itself.
    const int handler = cancellation.addHandler([deliver] { deliver(std::unexpected(MeetingFailure::cancellation())); });
    // Queued to run from the context's event loop. This function must not be called on that
    // thread: the wait would block the very loop that has to start the recognizer.
    QMetaObject::invokeMethod(context, [recognize, file, deliver] { recognize(file, deliver); }, Qt::QueuedConnection);
    std::unique_lock lock(answer->mutex);
    // The condition catches an answer that came before the wait began and ignores wake-ups without
    // one.
    answer->arrived.wait(lock, [&] { return answer->result.has_value(); });
    const auto result = *answer->result;
    // Released before the handler is removed, so that a handler running at this moment can still
    // take the mutex and end.
    lock.unlock();
    cancellation.removeHandler(handler);
    return result;
}

} // namespace

// What the part jobs share with the run; they read it on workers, so it never changes once
// the queue has started.
struct MeetingTranscriptionRun::Shared {
    // A meeting fills in all of these fields. A dictation sets only the transcriber, the
    // cancellation, the gate and the model, as it hands its file over directly and does on-device
    // recognition without a worker.
    QPointer<QObject> context;
    LocalTranscript localTranscript;
    CloudTranscriber* transcriber = nullptr;
    std::shared_ptr<RunCancellation> cancellation;
    std::shared_ptr<MeetingTranscriptionRetry> gate;
    QString model;
    QString folder;
    QString speechFile;
    QList<MeetingTranscriptionPlan::Part> parts;

    std::expected<QString, MeetingFailure> transcribe(const QString& file) const
    {
        // On-device recognition does not pass through the retry gate; only requests to the
        // transcriber do.
        if (model == onDeviceModel)
            return recognizeOnMainThread(context.data(), localTranscript, file, *cancellation);
        return gate->run([this, &file]() -> TranscriptResult {
            // No value means that the wait was cancelled. It is turned into a failure because the
            // gate expects a result from each attempt.
            const std::optional<TranscriptResult> answer =
                awaitFuture(transcriber->transcribe(file, model, std::nullopt), *cancellation);
            if (!answer)
                return std::unexpected(TranscriptionFailure{UnderlyingError{QStringLiteral("cancelled"), 0,
                                                                            MeetingFailure::cancellation().message}});
            return *answer;
        });
    }

    std::expected<QString, MeetingFailure> transcribePart(int index) const
    {
        const MeetingTranscriptionPlan::Part& part = parts[index];
        // Named after the index, so that jobs running side by side never write to the same file:
        // part 3 uses `speech-part-3.wav`.
        const QString partFile = QDir(folder).filePath(partFileName(index));
        const auto cut = platform::extractSpeechRange(speechFile, partFile, part.start, part.duration,
                                                      [this] { return cancellation->isCancelled(); });
        // When the cut fails, nothing is sent to the recognizer and the cut's error becomes the
        // part's result.
        std::expected<QString, MeetingFailure> text = cut ? transcribe(partFile) : std::unexpected(cut.error());
        // A part file never outlives its job, whatever became of it.
        removeItemIgnoringErrors(partFile);
        return text;
    }
};

// The kind is read from `m_working` because `entry` has been moved from by then. Every kind other
// than a dictation takes the meeting path.
MeetingTranscriptionRun::MeetingTranscriptionRun(Services services, LibraryEntry entry, QString model, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_working(std::move(entry))
    , m_model(std::move(model))
    , m_isMeeting(m_working.kind != LibraryEntry::Kind::dictation)
    , m_cancellation(std::make_shared<RunCancellation>())
{
    if (!m_services.retryClock)
        m_services.retryClock = &RetryClock::steady();
}

MeetingTranscriptionRun::~MeetingTranscriptionRun()
{
    // The order matters. The callback is dropped first, so that nothing is reported from here on.
    // Cancelling comes before the queue is reset, because resetting waits for jobs that may be
    // blocked on an answer; an on-device job may even be waiting for a call queued to the thread
    // that runs this destructor.
    m_finished = {};
    m_cancellation->cancel();
    m_preparation.cancel();
    // Waits for the part jobs under way; none of them reaches this run afterwards.
    m_queue.reset();
}

QString MeetingTranscriptionRun::partFileName(int index)
{
    return QStringLiteral("speech-part-%1.wav").arg(index);
}

void MeetingTranscriptionRun::removeStalePartFiles(const QString& folder)
{
    removeStalePartFiles(platform::FolderHandle(folder));
}

void MeetingTranscriptionRun::removeStalePartFiles(const platform::FolderHandle& folder)
{
    const QStringList names = folder.fileNames();
    for (const QString& name : names) {
        // The names matched here have to cover what `partFileName` produces, or parts left by an
        // interrupted run would stay in the folder.
        if (LibraryLeftovers::isSpeechPart(name))
            folder.removeFile(name);
    }
}

void MeetingTranscriptionRun::start(std::function<void(const Outcome&)> finished)
{
    // Stored before either path begins, as both can fail and call `finish` before `start` returns.
    m_finished = std::move(finished);
    qCInfo(meetingLog(), "Transcription run started meeting=%d model=%s", int(m_isMeeting), qUtf8Printable(m_model));
    if (m_isMeeting)
        startMeeting();
    else
        startDictation();
}

bool MeetingTranscriptionRun::entryGone()
{
    // Listed or not is known from memory: while library.json cannot be read, the last readable
    // version's word, so that a transcription finished meanwhile is kept and written later. An
    // entry moved to the Trash meanwhile is not brought back: the run lets it go.
    if (!m_services.store->summary(m_working.id))
        m_entryGone = true;
    // Once set, the flag stays set: an entry that is listed again later does not revive this run.
    return m_entryGone;
}

void MeetingTranscriptionRun::endQuietly()
{
    qCInfo(meetingLog(), "Transcription run ended: the entry left the library");
    // Only a meeting opens the folder handle, and only a meeting writes part files.
    if (m_folderHandle)
        removeStalePartFiles(*m_folderHandle);
    finish({});
}

void MeetingTranscriptionRun::finish(const Outcome& outcome)
{
    // The callback is moved out before it is called. A second `finish` therefore does nothing, and
    // the function object stays alive even if the owner deletes this run from within it.
    if (auto finished = std::exchange(m_finished, {}))
        finished(outcome);
}

QString MeetingTranscriptionRun::failureText(const MeetingFailure& failure) const
{
    return failure.localizedDescription();
}

// ---- dictation

void MeetingTranscriptionRun::startDictation()
{
    m_working.status = LibraryEntry::Status::transcribing;
    m_working.error.reset();
    m_working.transcriptionModel = m_model;
    // The edit repeats for the library's entry what was just set in `m_working`; both need the
    // same values, as later steps read the copy.
    const EntryEdit started(QStringLiteral("transcription started"), [model = m_model](LibraryEntry& entry) {
        entry.status = LibraryEntry::Status::transcribing;
        entry.error.reset();
        entry.transcriptionModel = model;
    });
    // The library would not take this edit, so no failure is written to the entry either; the run
    // just ends.
    if (!saveProgress(started)) {
        qCWarning(meetingLog(), "Dictation transcription not started: the library refused the entry");
        finish({});
        return;
    }
    const auto folder = m_services.store->folder(m_working.id);
    if (!folder) {
        failDictation(folder.error().message);
        return;
    }
    m_folder = *folder;
    // A dictation is transcribed from its first audio file alone.
    const std::optional<QString> audioFile = m_working.audioFiles.isEmpty()
        ? std::nullopt
        : m_services.store->audioFilePath(m_working.audioFiles.first(), m_working);
    if (!audioFile || !m_services.store->hasAudio(m_working)) {
        failDictation(Texts::dictationNoAudio);
        return;
    }
    m_services.setProgress(recoveringDictation);
    if (m_model == onDeviceModel) {
        // The recognizer may answer after the run was destroyed; the guarded pointer then drops
        // the answer.
        QPointer<MeetingTranscriptionRun> self(this);
        m_services.localTranscript(*audioFile, [self](const LocalSpeechRecognizer::Result& result) {
            if (self)
                self->dictationTranscribed(result);
        });
        return;
    }
    // One request through a gate of its own, on a worker like a meeting's parts.
    auto shared = std::make_shared<Shared>();
    shared->transcriber = m_services.transcriber;
    shared->cancellation = m_cancellation;
    shared->gate = std::make_shared<MeetingTranscriptionRetry>(m_cancellation, m_services.retryUnit, *m_services.retryClock);
    shared->model = m_model;
    // The queue's final outcome tells only success or failure, so the text travels from the
    // recording step to the finishing step through this shared string.
    auto text = std::make_shared<QString>();
    m_queue = std::make_unique<MeetingTranscriptionQueue>(m_cancellation);
    // One job with index 0 and a window of one. The job captures the shared data and the path but
    // not the run, as it executes on a worker.
    m_queue->run(
        {0}, 1, [shared, file = *audioFile](int) { return shared->transcribe(file); },
        [text](int, const QString& answer) -> MeetingTranscriptionQueue::Outcome {
            *text = answer;
            return {};
        },
        [this, text](const MeetingTranscriptionQueue::Outcome& outcome) {
            if (!outcome)
                dictationTranscribed(std::unexpected(outcome.error()));
            else
                dictationTranscribed(*text);
        });
}

void MeetingTranscriptionRun::dictationTranscribed(const std::expected<QString, MeetingFailure>& result)
{
    if (!result) {
        failDictation(failureText(result.error()));
        return;
    }
    // Trimmed before the test, so an answer of nothing but spaces or line breaks counts as no
    // speech.
    const QString text = result->trimmed();
    if (text.isEmpty()) {
        failDictation(Texts::dictationNoSpeech);
        return;
    }
    // Recognition may have taken a while, so the library is asked again before anything is
    // written.
    if (entryGone()) {
        endQuietly();
        return;
    }
    // A dictation recovered after a crash never had its length written.
    double recorded = 0;
    if (!m_working.audioFiles.isEmpty()) {
        if (const auto file = m_services.store->audioFilePath(m_working.audioFiles.first(), m_working))
            recorded = AudioFileContent::recordedSeconds(*file).value_or(0);
    }
    const QString title = graphemePrefix(text, dictationTitleCharacters);
    // The conditions look at the entry as it is when the edit is applied, so a title the user gave
    // meanwhile is kept, and a known duration too. An entry still called "Saved dictation" with a
    // transcript of 200 characters gets the first 65 as its title.
    const EntryEdit transcribed(QStringLiteral("dictation transcript"), [text, recorded, title](LibraryEntry& entry) {
        entry.transcript = text;
        entry.status = LibraryEntry::Status::ready;
        entry.error.reset();
        if (entry.duration <= 0)
            entry.duration = recorded;
        if (entry.title == Texts::savedDictation)
            entry.title = title;
    });
    const qlonglong characters = graphemeCount(text);
    // The run waits for the write here, as it must not report its end while the transcript is only
    // in memory.
    saveThen(transcribed, [this, characters](bool saved) {
        if (!saved) {
            failDictation(Texts::dictationNotSaved);
            return;
        }
        qCInfo(meetingLog(), "Dictation transcribed again chars=%lld", characters);
        finish({});
    });
}

void MeetingTranscriptionRun::failDictation(const QString& message)
{
    qCWarning(meetingLog()) << "Dictation transcription failed:" << message;
    if (entryGone()) {
        endQuietly();
        return;
    }
    // The result is not looked at: the run ends in either case.
    saveProgress(EntryEdit::status(LibraryEntry::Status::failed, message));
    // The dictation's failure is shown with its entry, not by the coordinator.
    finish({});
}

// ---- meeting

void MeetingTranscriptionRun::startMeeting()
{
    // Compared before anything is changed. While this is true, the stored plan and transcript
    // belong to another model; `recordPart` clears it after the first saved part.
    m_keepsEarlierModel = m_working.transcriptionModel != m_model;
    // With another model the entry keeps its transcript, count, plan and model until this run
    // records its first part, so that a run that cannot start loses nothing.
    m_working.status = LibraryEntry::Status::transcribing;
    m_working.error.reset();
    // Only the status and the error are written, not the model as a dictation does, because the
    // stored transcript may still be another model's.
    if (!saveProgress(EntryEdit::status(LibraryEntry::Status::transcribing, std::nullopt))) {
        qCWarning(meetingLog(), "Meeting transcription not started: the library refused the entry");
        finish({});
        return;
    }
    const auto folder = m_services.store->folder(m_working.id);
    if (!folder) {
        failMeeting(folder.error().message);
        return;
    }
    m_folder = *folder;
    // Kept for the whole run, so that `endQuietly` can clear the folder when the library no longer
    // lists the entry.
    m_folderHandle = std::make_unique<platform::FolderHandle>(m_folder);
    QStringList sources;
    // Files that are missing are passed over: with one of two recordings gone, the other is still
    // transcribed. Only when none is left does the run fail.
    for (const QString& name : std::as_const(m_working.audioFiles)) {
        const auto path = m_services.store->audioFilePath(name, m_working);
        if (path && QFileInfo::exists(*path))
            sources.append(*path);
    }
    if (sources.isEmpty()) {
        failMeeting(Texts::meetingNoAudio);
        return;
    }
    // Parts of an interrupted run are removed before the queue starts; later this would delete
    // files that jobs are using.
    removeStalePartFiles(*m_folderHandle);
    m_speechFile = QDir(m_folder).filePath(platform::SpeechAudio::fileName);
    m_preparation = platform::prepareSpeechAudioInBackground(sources, m_speechFile);
    deliverLater(this, m_preparation, [this](const std::optional<platform::SpeechAudio::Result>& prepared) {
        // A preparation that ended without a result was cancelled with this run.
        if (prepared)
            speechPrepared(*prepared);
    });
}

void MeetingTranscriptionRun::speechPrepared(const platform::SpeechAudio::Result& prepared)
{
    // The preparation is over, so the destructor has nothing left to cancel there.
    m_preparation = {};
    if (!prepared) {
        failMeeting(failureText(prepared.error()));
        return;
    }
    const double seconds = *prepared;
    // The test for a finite number is needed because a comparison with NaN is false and would let
    // it through. A length of exactly 0.1 seconds still counts as empty; 0.5 goes on.
    if (!std::isfinite(seconds) || seconds <= 0.1) {
        failMeeting(Texts::recordingEmpty);
        return;
    }
    if (entryGone()) {
        endQuietly();
        return;
    }
    m_speechSeconds = seconds;
    m_working.duration = seconds;
    // There are three cases. With the same model and a saved plan, the run resumes that plan. With
    // the same model but no plan, one is built from the stored count and transcript. With another
    // model, the plan starts from zero and takes nothing over.
    if (!m_keepsEarlierModel && m_working.transcriptionPlan) {
        m_plan = *m_working.transcriptionPlan;
    } else if (!m_keepsEarlierModel) {
        m_plan = TranscriptionPlanRules::build(seconds, m_model, m_working.completedChunks, m_working.transcript);
    } else {
        m_plan = TranscriptionPlanRules::build(seconds, m_model, 0, QString());
    }
    // Upgraded before the version is compared, or a legacy plan would be refused. A version that
    // still differs afterwards is one this program cannot continue.
    TranscriptionPlanRules::upgradeLegacyVersion(m_plan);
    if (m_plan.version != TranscriptionPlanRules::currentVersion) {
        failMeeting(Texts::updateToResume);
        return;
    }
    // With another model `m_working` keeps the earlier plan as well, until `recordPart` replaces
    // it.
    if (!m_keepsEarlierModel) {
        m_working.transcriptionPlan = m_plan;
        m_working.transcript = TranscriptionPlanRules::transcript(m_plan);
        m_working.completedChunks = TranscriptionPlanRules::completedPrefixCount(m_plan);
    }
    // The edit captures copies, the flag included, because `recordPart` changes these members and
    // the edit must keep the values of this moment.
    const EntryEdit planned(QStringLiteral("transcription plan"),
                            [seconds, keeps = m_keepsEarlierModel, working = m_working](LibraryEntry& entry) {
                                entry.duration = seconds;
                                // For another model only the duration is written, since it
                                // describes the audio and not the transcript.
                                if (keeps)
                                    return;
                                entry.transcriptionPlan = working.transcriptionPlan;
                                entry.transcript = working.transcript;
                                entry.completedChunks = working.completedChunks;
                            });
    if (!saveProgress(planned)) {
        failMeeting(Texts::progressNotSaved);
        return;
    }

    auto shared = std::make_shared<Shared>();
    shared->context = this;
    shared->localTranscript = m_services.localTranscript;
    shared->transcriber = m_services.transcriber;
    shared->cancellation = m_cancellation;
    shared->gate = std::make_shared<MeetingTranscriptionRetry>(m_cancellation, m_services.retryUnit, *m_services.retryClock);
    shared->model = m_model;
    shared->folder = m_folder;
    shared->speechFile = m_speechFile;
    // The workers read this copy of the parts while `recordPart` fills in texts in `m_plan`.
    shared->parts = m_plan.parts;
    // Published before the first part is done, so a resumed run shows at once how far the earlier
    // one came.
    publishProgress();
    const QList<int> pending = TranscriptionPlanRules::pendingIndices(m_plan);
    qCInfo(meetingLog(), "Meeting transcription parts=%lld pending=%lld seconds=%.1f", qlonglong(m_plan.parts.size()),
           qlonglong(pending.size()), seconds);
    m_queue = std::make_unique<MeetingTranscriptionQueue>(m_cancellation);
    // Only the pending parts are queued, but under their index in the full plan. The same index
    // picks the range to cut, names the part file and tells `recordPart` where the text belongs.
    m_queue->run(
        pending, window(m_model), [shared](int index) { return shared->transcribePart(index); },
        [this](int index, const QString& text) { return recordPart(index, text); },
        [this](const MeetingTranscriptionQueue::Outcome& outcome) { partsFinished(outcome); });
}

std::expected<void, MeetingFailure> MeetingTranscriptionRun::recordPart(int index, const QString& text)
{
    // Placed by index, so the plan comes out the same in whatever order the parts finish.
    m_plan.parts[index].text = text;
    // The cancellation error is never shown to the user: the check above has set `m_entryGone`,
    // which `partsFinished` looks at before the outcome.
    if (entryGone())
        return std::unexpected(MeetingFailure::cancellation());
    m_working.transcriptionPlan = m_plan;
    m_working.transcript = TranscriptionPlanRules::transcript(m_plan);
    m_working.completedChunks = TranscriptionPlanRules::completedPrefixCount(m_plan);
    m_working.transcriptionModel = m_model;
    // The plan, the transcript made of it, the count and the model, whole: each part's edit
    // takes the place of the one before until a write carries it.
    const EntryEdit part(QStringLiteral("transcript"),
                         [plan = m_plan, transcript = m_working.transcript, chunks = m_working.completedChunks,
                          model = m_model](LibraryEntry& entry) {
                             entry.transcriptionPlan = plan;
                             entry.transcript = transcript;
                             entry.completedChunks = chunks;
                             entry.transcriptionModel = model;
                         },
                         true);
    // A part that cannot be saved is returned as an error, so the run fails with this message and
    // does not go on collecting texts that would be lost.
    if (!saveProgress(part))
        return std::unexpected(MeetingFailure{Texts::progressNotSaved});
    // From here on the entry holds this model's plan. Cleared only after the edit was accepted, as
    // a refused one leaves the earlier transcript in place.
    m_keepsEarlierModel = false;
    publishProgress();
    return {};
}

void MeetingTranscriptionRun::partsFinished(const MeetingTranscriptionQueue::Outcome& outcome)
{
    // This comes first because the outcome then carries only the cancellation from `recordPart`,
    // which would otherwise be stored and reported as a failure.
    if (m_entryGone) {
        endQuietly();
        return;
    }
    if (!outcome) {
        failMeeting(failureText(outcome.error()));
        return;
    }
    // The queue may end without an error while the plan still has gaps; an entry is never marked
    // ready in that state.
    if (!TranscriptionPlanRules::pendingIndices(m_plan).isEmpty()) {
        failMeeting(Texts::rangesMissing);
        return;
    }
    // Tested on the whole transcript, so a silent part is no failure as long as another part has
    // text.
    if (m_working.transcript.isEmpty()) {
        failMeeting(Texts::meetingNoSpeech);
        return;
    }
    // The library is asked afresh, as the entry may have been removed since the last part was
    // recorded.
    if (entryGone()) {
        endQuietly();
        return;
    }
    m_working.status = LibraryEntry::Status::ready;
    m_working.error.reset();
    // The speech file, kept for a retry, goes once the index holds the finished transcript
    // (which, while library.json cannot be read, is once it reads again).
    saveThen(EntryEdit::status(LibraryEntry::Status::ready, std::nullopt), [this](bool saved) {
        // False covers both an edit the library refused and a write that failed. The speech file
        // is still there in either case, so a retry need not lose it.
        if (!saved) {
            failMeeting(Texts::meetingNotSaved);
            return;
        }
        // Removing a long recording's speech file can take a while where the disk discards
        // freed blocks at once, so it happens on a worker; the run ends once it is gone.
        QFuture<bool> removed = QtConcurrent::run([speechFile = m_speechFile, folder = m_folder] {
            removeItemIgnoringErrors(speechFile);
            removeStalePartFiles(folder);
            return true;
        });
        deliverLater(this, removed, [this](std::optional<bool>) {
            qCInfo(meetingLog(), "Meeting transcribed parts=%lld", qlonglong(m_plan.parts.size()));
            finish({std::nullopt, true});
        });
    });
}

void MeetingTranscriptionRun::failMeeting(const QString& message)
{
    qCWarning(meetingLog()) << "Meeting transcription failed:" << message;
    if (entryGone()) {
        endQuietly();
        return;
    }
    // The speech file and the saved plan stay: the next run with this model resumes.
    m_working.status = LibraryEntry::Status::failed;
    m_working.error = message;
    // The message goes to the owner through `finish` even when it could not be stored; a
    // dictation's failure, in contrast, is only stored with its entry.
    saveProgress(EntryEdit::status(LibraryEntry::Status::failed, message));
    finish({message, false});
}

bool MeetingTranscriptionRun::saveProgress(const EntryEdit& edit)
{
    // True means that the edit was accepted, not that it has been written: the commit is started
    // without waiting. Steps that depend on the write use `saveThen`.
    if (!m_services.store->stageEdit(m_working.id, edit))
        return false;
    m_services.store->commitEdits();
    return true;
}

void MeetingTranscriptionRun::saveThen(const EntryEdit& edit, std::function<void(bool saved)> then)
{
    // On a refused edit `then` runs at once, before this method returns.
    if (!m_services.store->stageEdit(m_working.id, edit)) {
        then(false);
        return;
    }
    // The callers' `then` captures the run without a guard, so this check is what keeps it from
    // running after the run was destroyed.
    QPointer<MeetingTranscriptionRun> self(this);
    m_services.store->commitEdits([self, then = std::move(then)](bool written) {
        if (self)
            then(written);
    });
}

void MeetingTranscriptionRun::publishProgress()
{
    // Progress is measured in seconds of audio and not in parts, so a long part moves it further
    // than a short one.
    m_services.setProgress(QStringLiteral("Transcribed %1 of %2")
                               .arg(formatElapsed(TranscriptionPlanRules::completedSeconds(m_plan)),
                                    formatElapsed(m_speechSeconds)));
}

} // namespace kestrelink
