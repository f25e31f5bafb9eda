#include "app/meetings/MeetingCoordinator.h"

#include "core/ai/AIServiceManager.h"
#include "core/ai/SystemLanguageModel.h"
#include "core/common/FutureDelivery.h"
#include "core/common/ReferenceDate.h"
#include "core/library/LibraryStore.h"
#include "core/meetings/MeetingAutoSummarize.h"
#include "core/meetings/MeetingLog.h"
#include "core/meetings/MeetingNotesInstructions.h"
#include "core/meetings/NotesWriterReadiness.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "platform/audio/AudioFileReader.h"

#include <QFileInfo>
#include <QThreadPool>
#include <QtConcurrent>

namespace kestrelink {

namespace {

// The audio's length for the recognition watchdog: as its file states it, else as long as
// it decodes. Off the main thread.
double audioSeconds(const QString& path)
{
    platform::AudioFileReader reader;
    constexpr int rate = 16000;
    if (!reader.open(path, rate, 1))
        return 0;
    const auto& format = reader.sourceFormat();
    if (format.frames >= 0 && format.sampleRate > 0)
        return double(format.frames) / format.sampleRate;
    std::vector<int16_t> samples;
    size_t frames = 0;
    while (reader.read(samples, rate)) {
        frames += samples.size();
        samples.clear();
    }
    return double(frames) / rate;
}

} // namespace

MeetingCoordinator::MeetingCoordinator(LibraryStore& store, std::unique_ptr<platform::MeetingRecorder> recorder,
                                       QObject* parent)
    : MeetingCoordinator(store, std::move(recorder), Options{}, parent)
{
}

MeetingCoordinator::MeetingCoordinator(LibraryStore& store, std::unique_ptr<platform::MeetingRecorder> recorder,
                                       Options options, QObject* parent)
    : ShellMeeting(parent), m_store(store), m_recorder(std::move(recorder)), m_options(std::move(options))
{
    if (!m_options.clock)
        m_options.clock = [] { return Clock::now(); };
    if (!m_options.referenceNow)
        m_options.referenceNow = [] { return ReferenceDate::now(); };
    if (!m_options.scheduler)
        m_options.scheduler = &Scheduler::eventLoop();
    if (!m_options.makeRecognizer)
        m_options.makeRecognizer = [] { return makeOnDeviceSpeechRecognizer(); };
    if (!m_options.transcriptionModel)
        m_options.transcriptionModel = [] { return SettingsManager::shared().selectedDictationModel(); };
    if (!m_options.notesProviderReady && !m_options.notesCompletion) {
        m_options.notesProviderReady = [](AIProvider provider) {
            return NotesWriterReadiness::check(provider, KeychainService::shared(), [] {
                return SystemLanguageModel::systemDefault()->availability();
            });
        };
    }
    if (!m_options.notesModel) {
        m_options.notesModel = [] {
            const SettingsManager& settings = SettingsManager::shared();
            return std::pair(settings.selectedProvider(), settings.selectedModel());
        };
    }
    QPointer<MeetingCoordinator> self(this);
    m_recorder->setOnFailure([self](const MeetingFailure& failure) {
        if (self)
            self->handleRecorderFailure(failure);
    });
}

MeetingCoordinator::~MeetingCoordinator()
{
    // A recording still running is saved; whoever watched it may be going away too, so no one
    // is told.
    m_onRecordingChanged = nullptr;
    m_stopWaiters.clear();
    m_probes = nullptr;
    blockSignals(true);
    handleAppTermination();
    // The runs stop their workers before the services they use go.
    m_transcriptionRun.reset();
    m_notesRun.reset();
}

AIServiceManager& MeetingCoordinator::ownAI()
{
    if (!m_ownAI)
        m_ownAI = std::make_unique<AIServiceManager>();
    return *m_ownAI;
}

UserDefaults& MeetingCoordinator::defaults() const
{
    return m_options.defaults ? *m_options.defaults : UserDefaults::standard();
}

void MeetingCoordinator::publish()
{
    Q_EMIT changed();
}

void MeetingCoordinator::recordingChanged()
{
    if (m_onRecordingChanged)
        m_onRecordingChanged();
}

void MeetingCoordinator::setError(const std::optional<QString>& error)
{
    if (m_error == error)
        return;
    m_error = error;
    publish();
}

void MeetingCoordinator::setProcessingID(const std::optional<QUuid>& id)
{
    if (m_processingID == id)
        return;
    m_processingID = id;
    publish();
}

void MeetingCoordinator::setProgress(const QString& progress)
{
    if (m_progress == progress)
        return;
    m_progress = progress;
    publish();
}

double MeetingCoordinator::elapsedSeconds() const
{
    return m_recorded.seconds(now());
}

void MeetingCoordinator::setCanStart(std::function<bool()> canStart)
{
    m_canStart = std::move(canStart);
}

void MeetingCoordinator::setOnRecordingChanged(std::function<void()> onRecordingChanged)
{
    m_onRecordingChanged = std::move(onRecordingChanged);
}

void MeetingCoordinator::start(bool systemAudio, const QVariant& meeting, std::function<void()> done)
{
    auto finished = [done = std::move(done)] {
        if (done)
            done();
    };
    if (m_recordingID || m_isStarting) {
        finished();
        return;
    }
    if (m_canStart && !m_canStart()) {
        setError(MeetingRecordingRules::finishDictationFirst);
        finished();
        return;
    }
    m_isStarting = true;
    m_error.reset();
    publish();

    const std::optional<DetectedMeeting> link = m_probes ? m_probes->linkedMeeting(meeting) : std::nullopt;
    const QUuid id = QUuid::createUuid();
    if (!m_store.stageNewEntry(MeetingRecordingRules::newMeetingEntry(id, m_options.referenceNow(), systemAudio, link))) {
        // The store shows its own storage error.
        qCWarning(meetingLog()) << "Meeting recording not started: the library refused its entry";
        m_isStarting = false;
        publish();
        finished();
        return;
    }
    m_startingID = id;
    m_startRefused = false;
    // The capture starts while the index is written; a write that fails ends the recording,
    // or the start under way, as a refused entry does.
    QPointer<MeetingCoordinator> self(this);
    m_store.commitEdits([self, id](bool written) {
        if (self && !written)
            self->entryRefused(id);
    });
    const auto folder = m_store.folder(id);
    if (!folder) {
        m_startingID.reset();
        failStart(id, folder.error().message);
        finished();
        return;
    }
    m_recorder->start(*folder, systemAudio,
                      [this, id, link, finished](const platform::MeetingRecorder::StartResult& result) {
                          m_startingID.reset();
                          if (std::exchange(m_startRefused, false)) {
                              if (result)
                                  m_recorder->stop({});
                              m_isStarting = false;
                              publish();
                              finished();
                              return;
                          }
                          if (!result) {
                              failStart(id, result.error().localizedDescription());
                              finished();
                              return;
                          }
                          // Counted from where both files begin, not from when the start's
                          // answer arrived here: the entry's length is its audio's.
                          m_recorded.begin(now() - m_recorder->sinceStart());
                          m_isPaused = false;
                          m_recordingID = id;
                          m_meetingSourceID = link ? std::optional<QString>(link->id) : std::nullopt;
                          if (m_probes)
                              m_probes->resetEndDetection();
                          qCInfo(meetingLog(), "Meeting recording started linked=%d", int(link.has_value()));
                          recordingChanged();
                          m_isStarting = false;
                          publish();
                          finished();
                      });
}

void MeetingCoordinator::entryRefused(const QUuid& id)
{
    qCWarning(meetingLog()) << "The library could not save the new meeting's entry";
    if (m_startingID == id) {
        m_startRefused = true;
        return;
    }
    // Nothing of it could be saved; the store shows its own storage error.
    if (m_recordingID == id)
        stop(false, {});
}

void MeetingCoordinator::failStart(const QUuid& id, const QString& description)
{
    const QString message = MeetingRecordingRules::startFailureMessage(description);
    qCWarning(meetingLog()) << "Meeting recording failed to start:" << message;
    // The entry stays in the library with the reason. A recording that never ran lists no
    // audio: what its start made (a header, a moment of sound) is no recording.
    const EntryEdit failed(QStringLiteral("recording failed"), [message](LibraryEntry& entry) {
        entry.status = LibraryEntry::Status::failed;
        entry.error = message;
        entry.audioFiles.clear();
    });
    if (m_store.stageEdit(id, failed))
        m_store.commitEdits();
    m_error = message;
    m_isStarting = false;
    publish();
}

void MeetingCoordinator::togglePause()
{
    if (!m_recordingID || m_isStopping)
        return;
    if (m_isPaused) {
        if (auto resumed = m_recorder->resume(); !resumed) {
            qCWarning(meetingLog()) << "Meeting recording could not resume";
            m_error = resumed.error().localizedDescription();
        } else {
            m_recorded.resume(now());
            m_isPaused = false;
        }
    } else {
        m_recorded.pause(now());
        m_recorder->pause();
        m_isPaused = true;
    }
    publish();
    recordingChanged();
}

void MeetingCoordinator::stop(bool transcribe, std::function<void()> done)
{
    if (m_isStopping) {
        // The stop under way is the one; this caller hears when it is over.
        m_stopWaiters.push_back(std::move(done));
        return;
    }
    if (!m_recordingID) {
        if (done)
            done();
        return;
    }
    const QUuid id = *m_recordingID;
    m_isStopping = true;
    // Taken before the capture stops, which may take a moment.
    const double duration = m_recorded.seconds(now());
    m_stopDuration = duration;
    m_stopWaiters.push_back(std::move(done));
    publish();
    m_recorder->stop([this, id, transcribe, duration](const QStringList& files) {
        finishStop(id, transcribe, duration, files);
    });
}

void MeetingCoordinator::handleAppTermination()
{
    if (!m_recordingID)
        return;
    const QUuid id = *m_recordingID;
    const double duration = m_isStopping ? m_stopDuration : m_recorded.seconds(now());
    qCInfo(meetingLog(), "Saving the meeting recording as the program ends");
    m_isStopping = true;
    const QStringList files = m_recorder->stopNow();
    // A transcription asked for cannot run any more: the entry waits for the user to start it.
    finishStop(id, false, duration, files);
}

void MeetingCoordinator::finishStop(const QUuid& id, bool transcribe, double duration, const QStringList& files)
{
    // Once per recording: a stop finished already as the program ended, or the program's end
    // came while this one was finishing. The recording is over before anything below can run
    // other code that might stop it again.
    if (!m_isStopping || m_recordingID != id)
        return;
    m_recordingID.reset();
    m_isStopping = false;
    m_meetingSourceID.reset();
    m_recorded.end();
    m_isPaused = false;
    if (const std::optional<LibraryEntrySummary> entry = m_store.summary(id)) {
        // Only the tracks that were made: one whose capture never delivered has no file. A stop
        // that names no file at all knows nothing of them, and the files on disk stay listed.
        QStringList made = files;
        if (made.isEmpty()) {
            for (const QString& name : entry->audioFiles) {
                const std::optional<QString> path = m_store.audioFilePath(name, *entry);
                if (path && QFileInfo::exists(*path))
                    made.append(name);
            }
        }
        const LibraryEntry::Status status = transcribe ? LibraryEntry::Status::transcribing : LibraryEntry::Status::saved;
        const EntryEdit stopped(QStringLiteral("recording stopped"), [duration, made, status](LibraryEntry& stored) {
            stored.duration = duration;
            stored.audioFiles.removeIf([&](const QString& name) { return !made.contains(name); });
            stored.status = status;
        });
        // The entry and its files exist already: the index takes the stop without the
        // interface thread waiting for the disk (or for library.json to read again).
        if (m_store.stageEdit(id, stopped))
            m_store.commitEdits();
        else
            qCWarning(meetingLog()) << "Meeting recording stopped but its entry was not saved";
    }
    qCInfo(meetingLog(), "Meeting recording stopped duration=%.1f transcribe=%d", duration, int(transcribe));
    if (m_probes)
        m_probes->resetEndDetection();
    publish();
    recordingChanged();
    if (transcribe) {
        m_handOffs.push_back(id);
        scheduleHandOff();
    }
    const auto waiters = std::exchange(m_stopWaiters, {});
    for (const auto& waiter : waiters) {
        if (waiter)
            waiter();
    }
}

void MeetingCoordinator::scheduleHandOff()
{
    if (m_handOffCheck || m_handOffs.empty())
        return;
    // A new task, never inside the stop that saved the recording.
    m_handOffCheck = m_options.scheduler->callAfter(std::chrono::milliseconds(0), [this] {
        m_handOffCheck.reset();
        transcribeAfterRecording(m_handOffs.front());
    });
}

void MeetingCoordinator::transcribeAfterRecording(const QUuid& id)
{
    if (m_processingID) {
        // Another run holds the coordinator: look again shortly.
        m_handOffCheck = m_options.scheduler->callAfter(m_options.handOffInterval, [this, id] {
            m_handOffCheck.reset();
            transcribeAfterRecording(id);
        });
        return;
    }
    m_handOffs.pop_front();
    transcribe(id);
    scheduleHandOff();
}

void MeetingCoordinator::transcribe(const QUuid& entryID)
{
    // One run at a time, of any kind and for any entry.
    if (m_processingID || m_recordingID == entryID)
        return;
    const std::optional<LibraryEntrySummary> entry = m_store.summary(entryID);
    if (!entry)
        return;
    // A dictation still recording or being transcribed belongs to the dictation controller:
    // two writers would overwrite each other's transcript.
    if (entry->kind == LibraryEntry::Kind::dictation
        && (entry->status == LibraryEntry::Status::recording || entry->status == LibraryEntry::Status::transcribing)) {
        qCInfo(meetingLog(), "Transcription skipped: dictation holds the entry");
        return;
    }
    m_processingID = entryID;
    m_error.reset();
    m_progress = MeetingTranscriptionRun::preparingAudio;
    publish();
    // The run starts from the whole entry (its plan, what is transcribed so far), read on the
    // store's worker, or once library.json reads again.
    m_store.requestEntry(entryID, this, [this, entryID](const std::optional<LibraryEntry>& entry) {
        if (m_processingID != entryID || m_transcriptionRun)
            return;
        if (!entry) {
            qCInfo(meetingLog(), "Transcription not started: the entry left the library");
            m_processingID.reset();
            m_progress.clear();
            publish();
            return;
        }
        startTranscription(*entry);
    });
}

void MeetingCoordinator::startTranscription(const LibraryEntry& entry)
{
    const QUuid entryID = entry.id;
    MeetingTranscriptionRun::Services services;
    services.store = &m_store;
    services.transcriber = m_options.transcriber ? m_options.transcriber : &ownAI();
    services.localTranscript = [this](const QString& file, TranscriptHandler done) { localTranscript(file, std::move(done)); };
    services.setProgress = [this](const QString& progress) { setProgress(progress); };
    services.retryUnit = m_options.retryUnit;
    services.retryClock = m_options.retryClock;
    m_transcriptionRun = std::make_unique<MeetingTranscriptionRun>(std::move(services), entry,
                                                                   m_options.transcriptionModel());
    m_transcriptionRun->start([this, entryID](const MeetingTranscriptionRun::Outcome& outcome) {
        transcriptionFinished(entryID, outcome);
    });
}

void MeetingCoordinator::transcriptionFinished(const QUuid& id, const MeetingTranscriptionRun::Outcome& outcome)
{
    // Called from inside the run, which goes once it has returned.
    if (MeetingTranscriptionRun* run = m_transcriptionRun.release())
        run->deleteLater();
    if (outcome.readyForNotes)
        scheduleAutomaticNotes(id);
    if (outcome.error)
        m_error = outcome.error;
    m_processingID.reset();
    m_progress.clear();
    publish();
}

// ---- notes

void MeetingCoordinator::writeNotes(const QUuid& entryID, const QString& instructions)
{
    writeNotes(entryID, instructions, {});
}

void MeetingCoordinator::writeNotes(const QUuid& entryID, const QString& instructions, std::function<void()> then)
{
    auto done = [then = std::move(then)] {
        if (then)
            then();
    };
    if (m_processingID) {
        done();
        return;
    }
    const std::optional<LibraryEntrySummary> listed = m_store.summary(entryID);
    if (!listed || !listed->hasTranscript) {
        done();
        return;
    }
    m_processingID = entryID;
    m_progress = MeetingNotesWriting::writingNotes;
    m_error.reset();
    publish();
    // The notes are written from the whole transcript, read on the store's worker.
    m_store.requestEntry(entryID, this, [this, entryID, instructions, done](const std::optional<LibraryEntry>& entry) {
        if (m_processingID != entryID || m_notesRun)
            return;
        if (!entry || entry->transcript.isEmpty()) {
            m_processingID.reset();
            m_progress.clear();
            publish();
            done();
            return;
        }
        startNotes(*entry, instructions, done);
    });
}

void MeetingCoordinator::startNotes(const LibraryEntry& entry, const QString& instructions, std::function<void()> done)
{
    const auto [provider, model] = m_options.notesModel();
    m_notesRun = std::make_unique<MeetingNotesRun>(m_store, entry, instructions, provider, notesRequest(provider, model));
    m_notesRun->start([this](const QString& progress) { setProgress(progress); },
                      [this, done](const std::optional<QString>& failure) {
                          if (MeetingNotesRun* run = m_notesRun.release())
                              run->deleteLater();
                          if (failure)
                              m_error = failure;
                          m_processingID.reset();
                          m_progress.clear();
                          publish();
                          done();
                      });
}

MeetingNotesRun::Request MeetingCoordinator::notesRequest(AIProvider provider, const QString& model)
{
    if (m_options.notesCompletion)
        return m_options.notesCompletion;
    AITextStreamer* ai = m_options.ai ? m_options.ai : &ownAI();
    return [ai, provider, model](const QString& instructions, const QString& input) {
        return collectText(ai->stream(instructions + QStringLiteral("\n\n") + input, std::nullopt,
                                      AICallProfile::thorough, provider, model),
                           [](const QString& answer) { return answer.trimmed(); });
    };
}

void MeetingCoordinator::scheduleAutomaticNotes(const QUuid& entryID)
{
    if (!MeetingAutoSummarize::isEnabled(defaults()))
        return;
    if (!m_options.notesProviderReady) {
        queueAutomaticNotes(entryID);
        return;
    }
    const AIProvider provider = m_options.notesModel().first;
    deliverTo(this, m_options.notesProviderReady(provider), [this, entryID, provider](bool ready) {
        if (ready) {
            queueAutomaticNotes(entryID);
            return;
        }
        // Not a failure: nothing was asked of the provider, and the Notes tab says what
        // would write the notes.
        qCInfo(meetingLog(), "Automatic meeting notes skipped: %s cannot answer yet",
               qUtf8Printable(rawValue(provider)));
    });
}

void MeetingCoordinator::queueAutomaticNotes(const QUuid& entryID)
{
    m_notesWaits.push_back(entryID);
    if (!m_notesCheck)
        scheduleNotesCheck(std::chrono::milliseconds(0));
}

void MeetingCoordinator::scheduleNotesCheck(std::chrono::milliseconds delay)
{
    m_notesCheck = m_options.scheduler->callAfter(delay, [this] {
        m_notesCheck.reset();
        if (m_notesWaits.empty())
            return;
        if (m_processingID) {
            // Another run holds the coordinator: look again shortly.
            scheduleNotesCheck(m_options.notesInterval);
            return;
        }
        const QUuid id = m_notesWaits.front();
        m_notesWaits.pop_front();
        writeAutomaticNotes(id);
        if (!m_notesWaits.empty() && !m_notesCheck)
            scheduleNotesCheck(m_options.notesInterval);
    });
}

void MeetingCoordinator::writeAutomaticNotes(const QUuid& id)
{
    m_store.requestEntry(id, this, [this, id](const std::optional<LibraryEntry>& entry) {
        if (!entry || entry->status != LibraryEntry::Status::ready || entry->transcript.isEmpty()
            || entry->proposedNotes || !MeetingNotesWriting::isBlank(entry->notes))
            return;
        // Another run took the coordinator while the entry was read: its turn comes after it.
        if (m_processingID) {
            queueAutomaticNotes(id);
            return;
        }
        const QString instructions = meetingNotesInstructions(
            entry->noteTemplate.value_or(MeetingNotesWriting::autoTemplate),
            defaults().string(MeetingNotesWriting::customNotesPromptKey).value_or(QString()));
        // The run itself puts its notes into blank notes, and offers them for review otherwise.
        writeNotes(id, instructions, {});
    });
}

void MeetingCoordinator::checkMeetingEnd()
{
    if (!m_recordingID || !m_meetingSourceID || m_isStopping || !m_probes)
        return;
    if (!m_probes->meetingHasEnded(*m_meetingSourceID))
        return;
    // Later polls find no link and do nothing.
    m_meetingSourceID.reset();
    qCInfo(meetingLog(), "Linked meeting ended; stopping its recording");
    const QUuid id = *m_recordingID;
    QPointer<MeetingCoordinator> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id] {
            // A recording stopped by the user, or a new one, is not this task's to stop.
            if (self && self->m_recordingID == id)
                self->stop(true, {});
        },
        Qt::QueuedConnection);
}

void MeetingCoordinator::handleRecorderFailure(const MeetingFailure& failure)
{
    if (!m_recordingID)
        return;
    qCWarning(meetingLog()) << "Meeting capture failed; stopping the recording:" << failure.message;
    setError(MeetingRecordingRules::interruptedPrefix + failure.localizedDescription());
    QMetaObject::invokeMethod(this, [this] { stop(true, {}); }, Qt::QueuedConnection);
}

void MeetingCoordinator::localTranscript(const QString& audioFile, TranscriptHandler done)
{
    QPointer<MeetingCoordinator> self(this);
    whenEnded(QtConcurrent::run([audioFile] { return audioSeconds(audioFile); }),
              [self, audioFile, done = std::move(done)](const QFuture<double>& measured) {
            if (!self || measured.isCanceled() || measured.resultCount() == 0)
                return;
            const double seconds = measured.result();
            const auto watchdog =
                MeetingRecordingRules::recognitionWatchdog(seconds, self->m_options.recognitionWatchdog);
            LocalMeetingRecognition::start(self->m_options.makeRecognizer(), audioFile, watchdog,
                                           *self->m_options.scheduler, done);
        });
}

} // namespace kestrelink
