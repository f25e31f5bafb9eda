/*
 * Drives a dictation from the shortcut press to the hand-over for transcription. A start reads the
 * front application and its selection, prepares a library entry and asks the microphone to record;
 * the state stays idle until the recorder answers. Stopping keeps the file, marks the entry as
 * transcribing and creates a run, which reports back through finishRun. Answers that arrive late
 * are sorted out by counters, one each for starts, selection reads and runs, and by a cancelled
 * flag on the start. Failures meet in fail(), where a kept audio file decides whether the error
 * stays on screen for a retry or fades by itself.
 */
#include "app/dictation/DirectDictationController.h"

#include "app/capture/TextCaptureService.h"
#include "app/dictation/DictationTranscriptionRun.h"
#include "core/common/FutureDelivery.h"
#include "core/common/Logging.h"
#include "core/common/ReferenceDate.h"
#include "core/dictation/DictationRules.h"
#include "core/library/AudioFileContent.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryStore.h"
#include "core/settings/SettingsManager.h"
#include "platform/frontapp/FrontApplicationTracker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <chrono>
#include <cmath>

namespace kestrelink {

namespace {

// Measured against the last published level, not the last reading, so a slow drift still gets
// through: after 0.500, a reading of 0.503 is held back and 0.506 is published.
constexpr double kLevelPublishStep = 0.005;
// In seconds. With 40 samples at least 0.05 s apart, a full waveform covers about two seconds or
// more.
constexpr double kWaveformInterval = 0.05;

// Full length from the outset, so the display has all 40 values before the first sample arrives
// and new ones push the zeros out.
QList<double> silentWaveform()
{
    return QList<double>(DirectDictationController::waveformLength, 0.0);
}

double steadySeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

DirectDictationController::DirectDictationController(Dependencies dependencies, QObject* parent)
    : DirectDictationController(std::move(dependencies), Timings{}, parent)
{
}

// m_scheduler is a reference bound from m_deps, which works because m_deps is declared before it
// in the class. Reordering those members would bind it from an unconstructed object.
DirectDictationController::DirectDictationController(Dependencies dependencies, Timings timings,
                                                     QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_timings(timings)
    , m_scheduler(m_deps.scheduler ? *m_deps.scheduler : Scheduler::eventLoop())
    , m_waveformLevels(silentWaveform())
{
    Q_ASSERT(m_deps.store && m_deps.settings && m_deps.textCapture && m_deps.frontApplications
             && m_deps.textModels && m_deps.cloudTranscriber && m_deps.onDeviceTranscriber
             && m_deps.microphone);
    if (!m_deps.monotonicSeconds)
        m_deps.monotonicSeconds = steadySeconds;
    // Has to happen before the preview is constructed from these backends below, so that its waits
    // run on the same scheduler as the controller's.
    if (!m_deps.livePreview.scheduler)
        m_deps.livePreview.scheduler = &m_scheduler;

    // The controller owns the recorder and the preview, so their callbacks never outlive it.
    m_deps.microphone->onInputLevelChanged = [this](double level) { handleInputLevel(level); };
    m_deps.microphone->onRecordingFailure = [this](DictationError error, const QString& partialFile) {
        handleRecordingFailure(error, partialFile);
    };
    m_livePreview = new LiveDictationPreview(m_deps.livePreview, this);
    m_livePreview->onText = [this](const QString& text) { handleLivePreviewText(text); };
    m_livePreview->onStatus = [this](const QString& message) { handleLivePreviewStatus(message); };
    m_livePreview->onUnavailable = [this](const QString& message) { handleLivePreviewStatus(message); };
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState applicationState) {
                    if (applicationState == Qt::ApplicationActive)
                        handleAppDidBecomeActive();
                });
    }
    // Both store signals report entries of the whole library; listeners are told just about the
    // one this dictation belongs to.
    auto entryCameOrWent = [this](const QUuid& id) {
        if (m_recordingEntryID == id)
            Q_EMIT savedRecordingChanged();
    };
    connect(m_deps.store, &LibraryStore::entryAdded, this, entryCameOrWent);
    connect(m_deps.store, &LibraryStore::entryRemoved, this, entryCameOrWent);
    // A reread names no entry, so the current one may have appeared or vanished with it: signal
    // whenever there is one, and let hasSavedRecording() look it up.
    connect(m_deps.store, &LibraryStore::indexReread, this, [this] {
        if (m_recordingEntryID)
            Q_EMIT savedRecordingChanged();
    });
    if (m_deps.removeStaleRecordings)
        m_deps.removeStaleRecordings();
}

// The preview is a child object, destroyed by the QObject base after this class's members are
// gone, and the microphone goes with m_deps, the last member destroyed. A callback fired during
// either teardown would reach dead members, so all five are cleared first.
DirectDictationController::~DirectDictationController()
{
    m_deps.microphone->onInputLevelChanged = nullptr;
    m_deps.microphone->onRecordingFailure = nullptr;
    m_livePreview->onText = nullptr;
    m_livePreview->onStatus = nullptr;
    m_livePreview->onUnavailable = nullptr;
}

double DirectDictationController::now() const
{
    return m_deps.monotonicSeconds();
}

void DirectDictationController::logLatency(const char* stage, double startInstant) const
{
    qCInfo(Logger::ai(), "Direct dictation latency stage=%s duration_ms=%f", stage,
           (now() - startInstant) * 1000.0);
}

// -- Published values ------------------------------------------------------------------------

void DirectDictationController::setState(const State& state)
{
    // Stored before the signal, so a slot that reads state() sees the new value. The callback
    // below is given m_state, not the argument: if a slot changed the state again, it receives the
    // latest one.
    m_state = state;
    Q_EMIT stateChanged(m_state);
    if (onStateChanged)
        onStateChanged(m_state);
}

void DirectDictationController::setInputLevel(double level)
{
    m_inputLevel = level;
    Q_EMIT inputLevelChanged(level);
}

void DirectDictationController::setLiveLevel(double level)
{
    if (level == m_liveLevel)
        return;
    m_liveLevel = level;
    Q_EMIT liveLevelChanged(level);
}

void DirectDictationController::setLiveText(const QString& text)
{
    if (text == m_liveText)
        return;
    m_liveText = text;
    Q_EMIT liveTextChanged(text);
}

void DirectDictationController::setLivePreviewMessage(const QString& message)
{
    if (message == m_livePreviewMessage)
        return;
    m_livePreviewMessage = message;
    Q_EMIT livePreviewMessageChanged(message);
}

void DirectDictationController::setLastAudioFile(const std::optional<QString>& file)
{
    // Two empty values compare equal, so clearing a file that is already cleared emits nothing.
    if (file == m_lastAudioFile)
        return;
    m_lastAudioFile = file;
    Q_EMIT lastAudioFileChanged();
}

// -- Starting ---------------------------------------------------------------------------------

void DirectDictationController::toggle()
{
    switch (m_state.kind) {
    case State::Kind::recording:
        stop();
        return;
    case State::Kind::error:
    case State::Kind::completed:
        // start() refuses any state but idle, hence the step through idle. The dismiss timer goes
        // first: left running, it could cut short the display of an error from the new dictation.
        m_errorDismissTask.reset();
        setState(State::idle());
        start();
        return;
    case State::Kind::idle:
        start();
        return;
    case State::Kind::transcribing:
        return;
    }
}

// The state remains idle while the microphone opens, so it cannot by itself stop a second press
// from starting twice; m_isStarting and m_startTask close that gap. Everything the display shows
// of the previous dictation is reset before recording is requested.
void DirectDictationController::start()
{
    if (!m_state.is(State::Kind::idle) || m_isStarting || m_startTask)
        return;
    m_isStarting = true;
    // Shared with the recorder's callback: cancel() drops the controller's pointer at once, yet
    // the flag it set is still there for the callback to read.
    auto task = std::make_shared<StartTask>();
    task->generation = ++m_startGeneration;
    m_startTask = task;

    setLiveText({});
    setLivePreviewMessage(LiveDictationPreview::listeningText());
    m_waveformLevels = silentWaveform();
    Q_EMIT waveformLevelsChanged(m_waveformLevels);
    m_voiceEnvelope = {};
    setLiveLevel(0);
    m_lastWaveformSample.reset();

    const auto front = m_deps.frontApplications->frontmostApplication();
    m_destinationIcon = front ? m_deps.frontApplications->icon(*front) : QImage();
    m_destinationName = front ? front->name() : QString();
    Q_EMIT destinationChanged();
    m_deps.textCapture->captureFrontmostApp();

    beginRecording(task);
}

void DirectDictationController::beginRecording(const std::shared_ptr<StartTask>& task)
{
    // The field's answer comes from a reading thread; until it does (or when the field does not
    // answer in time) nothing counts as selected, so a dictation never rewrites on a guess.
    m_selectedTextAtStart.reset();
    // Taking a new number turns away the answer to an earlier read. cancel() raises the counter
    // too, so a selection that arrives after a cancel is not stored.
    const quint64 selectionRead = ++m_selectionRead;
    QPointer<DirectDictationController> reader(this);
    m_deps.textCapture->selectedTextViaAccessibility(
        TextCaptureService::SelectionSource::focusedObject, [reader, selectionRead](std::optional<QString> text) {
            if (!reader || reader->m_selectionRead != selectionRead)
                return;
            // Stored before the prewarm call, which reads it to decide whether a rewrite is
            // likely. The call is made even when no text came back, because enabled clean-up is
            // reason enough.
            reader->m_selectedTextAtStart = std::move(text);
            reader->prewarmProviderIfNeeded();
        });

    // A start that fails must leave nothing of the last dictation in reach: its entry would
    // be marked failed, and a retry would paste its words again.
    m_recordingEntryID.reset();
    m_preparedEntry.reset();
    setLastAudioFile(std::nullopt);

    // The entry's folder is made now, but the entry is written only once the microphone
    // records: the first words never wait for the library's disk.
    const std::optional<QString> sourceApp =
        m_destinationName.isEmpty() ? std::nullopt : std::optional<QString>(m_destinationName);
    const auto entry = m_deps.store->prepareDictationEntry(sourceApp);
    // No entry ID has been set on the task at this point, so the discard inside startFailed()
    // finds nothing to remove.
    if (!entry) {
        startFailed(task, DictationRecorder::StartError{std::nullopt, entry.error().message});
        return;
    }
    m_recordingEntryID = entry->id;
    // The task keeps its own copy because m_recordingEntryID may belong to a newer start by the
    // time the recorder answers; a late answer must discard its own entry, not that one.
    task->entryID = entry->id;
    m_preparedEntry = *entry;
    const QString path = QDir(m_deps.store->folderPath(entry->id)).filePath(QStringLiteral("dictation.m4a"));
    QPointer<DirectDictationController> self(this);
    m_deps.microphone->start(path, [self, task](const DictationRecorder::StartResult& result) {
        if (self)
            self->recorderStarted(task, result);
    });
}

void DirectDictationController::recorderStarted(const std::shared_ptr<StartTask>& task,
                                                const DictationRecorder::StartResult& result)
{
    if (!result) {
        startFailed(task, result.error());
        return;
    }
    // The recorder can succeed after the user has already cancelled. The take is then dropped with
    // its entry, and neither state nor timers are touched.
    if (task->cancelled || !m_state.is(State::Kind::idle)) {
        m_deps.microphone->cancel();
        discardEntry(task->entryID);
    } else {
        // Permission evidently works now, so a later denial may open the settings again.
        m_didOpenMicrophoneSettings = false;
        const QDateTime startedAt = m_deps.microphone->startedAt();
        setState(State::recording(startedAt.isValid() ? startedAt : QDateTime::currentDateTime()));
        scheduleMaxDurationStop();
        if (m_deps.settings->recordingTheme() == RecordingTheme::live)
            m_livePreview->start(true);
        listPreparedEntry();
    }
    finishStart(task);
}

void DirectDictationController::listPreparedEntry()
{
    if (!m_preparedEntry)
        return;
    // Emptied before staging, so a prepared entry is handed to the store at most once, even if the
    // store refuses it.
    const LibraryEntry entry = *std::exchange(m_preparedEntry, std::nullopt);
    if (m_deps.store->stageNewEntry(entry))
        m_deps.store->commitEdits();
    else
        qCWarning(Logger::ai(), "Dictation entry not listed: the library refuses writes");
}

// Both paths discard the entry this start prepared; a cancelled start shows no error, since the
// user has already left it.
void DirectDictationController::startFailed(const std::shared_ptr<StartTask>& task,
                                            const DictationRecorder::StartError& error)
{
    if (task->cancelled) {
        m_deps.microphone->cancel();
        discardEntry(task->entryID);
    } else {
        discardEntry(task->entryID);
        handleStartFailure(error);
    }
    finishStart(task);
}

void DirectDictationController::finishStart(const std::shared_ptr<StartTask>& task)
{
    // An outdated start must not clear the flags of its successor. Start 1 is cancelled and start
    // 2 is under way: the late answer carries 1, the counter stands at 2, and m_isStarting stays
    // set for start 2.
    if (task->generation != m_startGeneration)
        return;
    m_isStarting = false;
    m_startTask.reset();
}

void DirectDictationController::handleStartFailure(const DictationRecorder::StartError& error)
{
    // Settings open once per series of denials; until a recording succeeds, further presses just
    // show the error.
    if (error == DictationError::microphonePermissionDenied && !m_didOpenMicrophoneSettings) {
        m_didOpenMicrophoneSettings = true;
        if (m_deps.openMicrophoneSettings)
            m_deps.openMicrophoneSettings();
    }
    fail(error.description());
}

void DirectDictationController::prewarmProviderIfNeeded()
{
    // A selection of nothing but spaces or line breaks counts as none.
    const bool selectionCounts = m_selectedTextAtStart && !m_selectedTextAtStart->trimmed().isEmpty();
    if (!m_deps.settings->dictationCleanupEnabled() && !selectionCounts)
        return;
    if (!m_deps.prewarm)
        return;
    const double started = now();
    QPointer<DirectDictationController> self(this);
    whenEnded(m_deps.prewarm(m_deps.settings->selectedProvider()), [self, started](const QFuture<void>& done) {
        if (self && !done.isCanceled())
            self->logLatency("provider_prewarm", started);
    });
}

void DirectDictationController::scheduleMaxDurationStop()
{
    // Five minutes with the default timings. The state check makes the call do nothing if the
    // recording has ended by the time it fires.
    m_maxDurationTask = m_scheduler.callAfter(m_timings.maxDuration, [this] {
        if (!m_state.is(State::Kind::recording))
            return;
        m_maxDurationTask.reset();
        stop();
    });
}

// -- Recording --------------------------------------------------------------------------------

void DirectDictationController::handleInputLevel(double level)
{
    if (std::abs(m_inputLevel - level) >= kLevelPublishStep)
        setInputLevel(level);
    // The raw level above is published in every state; the smoothed level and the waveform move
    // during a recording alone.
    if (!m_state.is(State::Kind::recording))
        return;
    const double time = now();
    setLiveLevel(m_voiceEnvelope.update(level, time));
    // Sampling goes by time, not by callback. With readings every 20 ms, those at 0 and 60 ms are
    // kept and those at 20 and 40 ms skipped. start() clears the last sample time, so the first
    // reading of a recording is taken at once.
    if (!m_lastWaveformSample || time - *m_lastWaveformSample >= kWaveformInterval) {
        m_lastWaveformSample = time;
        m_waveformLevels.append(level);
        while (m_waveformLevels.size() > waveformLength)
            m_waveformLevels.removeFirst();
        Q_EMIT waveformLevelsChanged(m_waveformLevels);
    }
}

void DirectDictationController::handleLivePreviewText(const QString& text)
{
    // Captions may still arrive after the stop; they must not change the text once recording is
    // over.
    if (!m_state.is(State::Kind::recording))
        return;
    setLiveText(text);
    // Words coming in show that captions work, so an earlier status message gives way to the
    // listening text.
    setLivePreviewMessage(LiveDictationPreview::listeningText());
}

void DirectDictationController::handleLivePreviewStatus(const QString& message)
{
    if (m_state.is(State::Kind::recording))
        setLivePreviewMessage(message);
}

void DirectDictationController::handleAppDidBecomeActive()
{
    if (m_state.is(State::Kind::recording) && m_livePreview->needsRestart())
        m_livePreview->start(false);
}

void DirectDictationController::stopLivePreview()
{
    m_livePreview->stop();
}

void DirectDictationController::stop()
{
    stopLivePreview();
    // Taken before the microphone stops, so the logged post-recording latency includes closing the
    // file.
    const double stopInstant = now();
    m_maxDurationTask.reset();
    const std::optional<QString> file = m_deps.microphone->stop();
    if (!file) {
        discardEntry();
        fail(errorDescription(DictationError::noAudioCaptured));
        return;
    }
    // File, entry status and state are all set before the run begins, because finishRun() returns
    // to idle from the transcribing state alone.
    setLastAudioFile(file);
    updateRecordingEntry(LibraryEntry::Status::transcribing);
    setState(State::transcribing());
    startRun(RunKind::first, stopInstant, *file);
}

void DirectDictationController::handleRecordingFailure(DictationError error, const QString& partialFile)
{
    // A file that holds only its header kept nothing to retry, whatever it is called.
    const bool kept = !partialFile.isEmpty() && AudioFileContent::holdsAudio(partialFile);
    setLastAudioFile(kept ? std::optional<QString>(partialFile) : std::nullopt);
    updateRecordingEntry(LibraryEntry::Status::failed, std::nullopt,
                         DictationRules::recordingStoppedUnexpectedly() + QLatin1Char(' ')
                             + errorDescription(error));
    if (!kept)
        fail(errorDescription(error));
    else
        fail(DictationRules::recordingStoppedUnexpectedly() + DictationRules::savedAudioSuffix());
}

// -- Ending -----------------------------------------------------------------------------------

void DirectDictationController::cancel()
{
    // Read before the lines below clear m_isStarting. It decides the entry's fate: a take still
    // being recorded is deleted, while one already in transcription stays in the library, marked
    // as failed.
    const bool wasCapturing = m_state.is(State::Kind::recording) || m_isStarting;
    stopLivePreview();
    setLiveText({});
    m_errorDismissTask.reset();
    if (m_startTask) {
        // The recorder may answer this start later; the flag makes recorderStarted() or
        // startFailed() clean up without showing anything. Dropping the pointer lets a new start
        // begin right away.
        m_startTask->cancelled = true;
        m_startTask.reset();
    }
    m_isStarting = false;
    m_maxDurationTask.reset();
    if (DictationTranscriptionRun* run = m_transcribeTask.data()) {
        // Forgotten before it is cancelled, so anything the cancellation calls back into no longer
        // finds a current run.
        m_transcribeTask = nullptr;
        run->cancel();
    }
    m_selectedTextAtStart.reset();
    ++m_selectionRead;
    if (wasCapturing) {
        m_deps.microphone->cancel();
        discardEntry();
    } else if (m_state.is(State::Kind::transcribing)) {
        updateRecordingEntry(LibraryEntry::Status::failed, std::nullopt, DictationRules::transcriptionCancelled());
    }
    setLastAudioFile(std::nullopt);
    setState(State::idle());
}

void DirectDictationController::fail(const QString& message)
{
    stopLivePreview();
    qCCritical(Logger::ai(), "Direct dictation failed: %s", privateArg(message));
    m_errorDismissTask.reset();
    m_maxDurationTask.reset();
    if (DictationTranscriptionRun* run = m_transcribeTask.data()) {
        m_transcribeTask = nullptr;
        run->cancel();
    }
    m_deps.microphone->cancel();
    // Without kept audio there is nothing to retry, so the entry is left alone here. One that is
    // already ready keeps its status and transcript instead of being turned into a failure.
    if (m_lastAudioFile && m_recordingEntryID) {
        const auto entry = m_deps.store->summary(*m_recordingEntryID);
        if (entry && entry->status != LibraryEntry::Status::ready)
            updateRecordingEntry(LibraryEntry::Status::failed, std::nullopt, message);
    }
    setState(State::error(message));
    // An error with kept audio has no timer: it stays until the user retries, cancels or starts
    // anew. Without audio it returns to idle after 3 seconds by default.
    if (!m_lastAudioFile) {
        m_errorDismissTask = m_scheduler.callAfter(m_timings.errorDisplay, [this] {
            if (m_state.is(State::Kind::error))
                setState(State::idle());
            m_errorDismissTask.reset();
        });
    }
}

void DirectDictationController::complete(const QString& note)
{
    m_errorDismissTask.reset();
    setState(State::completed(note));
    // A note needs the time it takes to read it.
    const auto shown = note.isEmpty() ? m_timings.completedDisplay : m_timings.errorDisplay;
    m_errorDismissTask = m_scheduler.callAfter(shown, [this] {
        if (!m_state.is(State::Kind::completed))
            return;
        setState(State::idle());
        m_errorDismissTask.reset();
    });
}

void DirectDictationController::discardEntry()
{
    discardEntry(m_recordingEntryID);
}

void DirectDictationController::discardEntry(const std::optional<QUuid>& entryID)
{
    if (!entryID)
        return;
    // Withdrawn at once, so that listPreparedEntry() cannot list an entry about to be deleted.
    if (m_preparedEntry && m_preparedEntry->id == *entryID)
        m_preparedEntry.reset();
    // Once the recorder has let go of the file: a take that is being deleted must not be
    // found as audio and sent to the Trash.
    const QUuid id = *entryID;
    QPointer<DirectDictationController> self(this);
    m_deps.microphone->whenFinished([self, id] {
        if (!self)
            return;
        // Looked up when the recorder has finished, not when the discard was requested, since the
        // entry may have been listed or removed in between. A listed entry and a merely prepared
        // one are removed by different store calls.
        LibraryStore& store = *self->m_deps.store;
        if (store.summary(id))
            store.discardUnfinishedDictation(id);
        else
            store.discardPreparedDictation(id);
    });
}

void DirectDictationController::handleAppTermination()
{
    stopLivePreview();
    if (m_startTask)
        m_startTask->cancelled = true;
    m_maxDurationTask.reset();
    if (m_transcribeTask)
        m_transcribeTask->cancel();
    // The program ends after this: the file is finished and the entry written before it
    // returns.
    if (m_state.is(State::Kind::recording)) {
        // Stops the microphone directly, because the controller's own stop() would begin a
        // transcription that the ending program could not complete.
        const std::optional<QString> file = m_deps.microphone->stop();
        m_deps.microphone->waitUntilFinished();
        if (file) {
            setLastAudioFile(file);
            updateRecordingEntry(LibraryEntry::Status::failed, std::nullopt, DictationRules::interruptedByQuit());
        } else {
            // Nothing was kept, so nothing may claim to be saved.
            discardEntry();
        }
    } else if (m_state.is(State::Kind::transcribing)) {
        updateRecordingEntry(LibraryEntry::Status::failed, std::nullopt, DictationRules::transcriptionInterrupted());
    }
}

void DirectDictationController::updateRecordingEntry(LibraryEntry::Status status,
                                                     const std::optional<QString>& transcript,
                                                     const std::optional<QString>& error)
{
    if (!m_recordingEntryID)
        return;
    // Only what the dictation sets: laid on the entry as the library holds it, now or once
    // library.json reads again. A status of an entry the library no longer lists is dropped.
    const double now = ReferenceDate::now();
    const QString model = m_deps.settings->selectedDictationModel();
    const std::optional<QString> title = transcript ? std::optional<QString>(titleFromText(*transcript)) : std::nullopt;
    const EntryEdit update(QStringLiteral("dictation status"), [status, error, now, model, transcript, title](LibraryEntry& entry) {
        const LibraryEntry::Status previous = entry.status;
        entry.status = status;
        // Overwritten even when empty, so a retry clears the message of the failure before it.
        entry.error = error;
        // A retry long after the recording must not stretch it: with status failed and duration
        // 12, the 12 stays. The maximum also keeps a clock that was set back from producing a
        // negative length.
        if (entry.duration == 0 || previous == LibraryEntry::Status::recording)
            entry.duration = std::max(entry.duration, now - entry.date);
        entry.transcriptionModel = model;
        // A change of status alone leaves an earlier transcript and title in place. The title is
        // set exactly when the transcript is, so reading it here is valid.
        if (transcript) {
            entry.transcript = *transcript;
            entry.title = *title;
        }
    });
    // Progress of a dictation: the library writes it on its own thread.
    if (m_deps.store->stageEdit(*m_recordingEntryID, update))
        m_deps.store->commitEdits();
}

bool DirectDictationController::hasSavedRecording() const
{
    return m_recordingEntryID && m_deps.store->summary(*m_recordingEntryID).has_value();
}

// -- Transcription ----------------------------------------------------------------------------

void DirectDictationController::retryTranscription()
{
    // The file is checked on disk as well, since it may have been deleted after the dictation
    // ended.
    if (!m_lastAudioFile || m_state.is(State::Kind::recording) || m_state.is(State::Kind::transcribing)
        || !QFileInfo(*m_lastAudioFile).isFile())
        return;
    // The library may be transcribing this entry already; two writers would overwrite each
    // other's transcript.
    if (m_recordingEntryID) {
        const auto entry = m_deps.store->summary(*m_recordingEntryID);
        if (entry && entry->status == LibraryEntry::Status::transcribing) {
            qCInfo(Logger::ai(), "Dictation retry skipped: the entry is being transcribed");
            return;
        }
    }
    const double retryInstant = now();
    if (m_state.is(State::Kind::error)) {
        m_errorDismissTask.reset();
        setState(State::idle());
    }
    updateRecordingEntry(LibraryEntry::Status::transcribing);
    setState(State::transcribing());
    startRun(RunKind::retry, retryInstant, *m_lastAudioFile);
}

void DirectDictationController::startRun(RunKind kind, double startInstant, const QString& file)
{
    const QString model = m_deps.settings->selectedDictationModel();
    // The older run is cancelled and the counter raised before the new run exists, so when the
    // older one reports its end, its number no longer matches.
    if (DictationTranscriptionRun* previous = m_transcribeTask.data())
        previous->cancel();
    const quint64 generation = ++m_transcribeGeneration;
    auto* run = new DictationTranscriptionRun(*this, kind == RunKind::retry, startInstant, generation,
                                              file, model, m_startGeneration);
    // Assigned before begin(), so that a cancel() or fail() reached from inside it finds the run.
    m_transcribeTask = run;
    run->begin();
}

void DirectDictationController::finishRun(RunKind kind, double startInstant, quint64 generation)
{
    logLatency(kind == RunKind::first ? "total_post_recording" : "total_retranscription", startInstant);
    // The latency is logged for outdated runs too, but they may not touch the state or the
    // pointer, which belong to the newer run.
    if (generation != m_transcribeGeneration)
        return;
    // A run that ended in completed or error keeps that display; what still says transcribing here
    // would otherwise stay so and block the shortcut.
    if (m_state.is(State::Kind::transcribing))
        setState(State::idle());
    m_transcribeTask = nullptr;
}

} // namespace kestrelink
