/*
 * Takes one recorded file from the end of recording to text pasted into an application. The path
 * is a chain of asynchronous steps: settle, wait for the file, transcribe with at most one repeat,
 * then either rewrite the text selected at the start or clean up the words, then paste. The stage
 * tells cancel() what is under way, and a step number marks each request so that an answer
 * overtaken by a cancellation is dropped. Outcomes are reported through the controller's
 * complete() and fail(); finish() hands the run back and schedules its deletion.
 */
#include "app/dictation/DictationTranscriptionRun.h"

#include "app/capture/TextCaptureService.h"
#include "app/dictation/DirectDictationController.h"
#include "core/ai/AITextStreamer.h"
#include "core/assistant/AssistantProviders.h"
#include "core/assistant/RephraseService.h"
#include "core/common/FutureDelivery.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"
#include "core/dictation/DictationCleaner.h"
#include "core/dictation/DictationRules.h"
#include "core/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>

namespace kestrelink {

namespace {

// Continues on the main thread once `future` is done, unless `receiver` is gone by then or the
// future was cancelled.
template <typename T, typename Handler>
void whenDone(QFuture<T> future, QObject* receiver, Handler handle)
{
    // A future can end without a result, so the handler gets an optional around T. T itself holds
    // a value or an error, hence the two tests at the callers: an empty `result` is no answer, a
    // false `*result` is an answer with an error. A cancelled future does not reach the handler,
    // which is why cancel() queues its own continuation.
    whenEnded(std::move(future), [receiver = QPointer<QObject>(receiver), handle = std::move(handle)](const QFuture<T>& done) {
        if (receiver && !done.isCanceled())
            handle(done.resultCount() > 0 ? std::optional<T>(done.result()) : std::nullopt);
    });
}

} // namespace

DictationTranscriptionRun::DictationTranscriptionRun(DirectDictationController& controller, bool isRetry,
                                                     double startInstant, quint64 generation, QString file,
                                                     QString model, quint64 startGeneration)
    : QObject(&controller)
    , m_controller(controller)
    , m_isRetry(isRetry)
    , m_startInstant(startInstant)
    , m_generation(generation)
    , m_file(std::move(file))
    , m_model(std::move(model))
    , m_startGeneration(startGeneration)
{
}

// If the controller deletes the run as its child, this body runs when the controller's own members
// are already gone, so it must not use m_controller.
DictationTranscriptionRun::~DictationTranscriptionRun()
{
    // Nobody waits for these any more; their transfers stop.
    if (m_transcription.isRunning())
        m_transcription.cancel();
    if (m_request.isRunning())
        m_request.cancel();
}

void DictationTranscriptionRun::resumeLater(std::function<void()> continuation)
{
    // Queued even on the same thread, so cancel() returns to its caller before the run ends. Qt
    // drops the call if the run is deleted first.
    QMetaObject::invokeMethod(this, std::move(continuation), Qt::QueuedConnection);
}

void DictationTranscriptionRun::begin()
{
    // Taken before the settle wait, so the audio_finalize figure covers both that wait and the
    // recorder's work on the file.
    m_runStart = m_controller.now();
    m_stage = Stage::settling;
    m_wait = m_controller.m_scheduler.callAfter(m_controller.m_timings.settle, [this] { afterSettle(); });
}

// Stops the step under way and queues what follows it. A repeated call, or one after the end,
// returns at once, so no second continuation is queued.
void DictationTranscriptionRun::cancel()
{
    if (m_cancelled || m_stage == Stage::finished)
        return;
    m_cancelled = true;
    const Stage stage = m_stage;
    switch (stage) {
    case Stage::settling:
        m_stage = Stage::working;
        // No request exists yet. If the timer has already fired, there is nothing to reset, and
        // the changed stage makes the pending whenFinished callback do nothing.
        m_wait.reset();
        resumeLater([this] { finish(); });
        return;
    case Stage::transcribing:
    case Stage::retryWaiting:
        m_stage = Stage::working;
        // Makes a pending answer stale: if the request went out as step 3, m_step is now 4 and the
        // handler's comparison fails. While waiting for a retry the first request is already over,
        // and resetting m_wait is what keeps the second from going out.
        ++m_step;
        m_wait.reset();
        m_transcription.cancel();
        resumeLater([this] {
            m_controller.logLatency("transcription", m_stepStart);
            finish();
        });
        return;
    case Stage::rewriting:
        m_stage = Stage::working;
        ++m_step;
        m_request.cancel();
        resumeLater([this] {
            m_controller.logLatency("speak_to_edit", m_stepStart);
            finish();
        });
        return;
    case Stage::cleaning:
        // The raw words are kept in the entry, as a finished clean-up's would be.
        m_stage = Stage::working;
        ++m_step;
        m_request.cancel();
        // m_text holds the words from before the clean-up. cleaned() stores them, then sees the
        // flag and finishes without pasting.
        resumeLater([this] {
            m_controller.logLatency("cleanup", m_stepStart);
            cleaned(m_text);
        });
        return;
    case Stage::working:
    case Stage::pasting:
    case Stage::finished:
        // The step under way looks at the flag when it ends.
        return;
    }
}

void DictationTranscriptionRun::afterSettle()
{
    m_wait.reset();
    // The recorder finishes its file off the main thread; it is read once it is whole.
    QPointer<DictationTranscriptionRun> self(this);
    // The stage check matters after a cancellation: without it, a late callback could set a
    // finished run back to working and finish it twice.
    m_controller.m_deps.microphone->whenFinished([self] {
        if (self && self->m_stage == Stage::settling)
            self->afterFileFinished();
    });
}

void DictationTranscriptionRun::afterFileFinished()
{
    m_stage = Stage::working;
    if (m_cancelled) {
        finish();
        return;
    }
    m_controller.logLatency("audio_finalize", m_runStart);
    // The size is read after the recorder has reported the file done, since it may still change
    // before. A file of exactly maximumUploadBytes goes on, one byte more fails. The test comes
    // before the choice of model, so it holds for the on-device one too; a retry skips it.
    if (!m_isRetry) {
        const QFileInfo file(m_file);
        if (file.exists() && file.size() > DictationRules::maximumUploadBytes) {
            m_controller.fail(errorDescription(DictationError::recordingTooLarge) + DictationRules::savedAudioSuffix());
            finish();
            return;
        }
    }
    m_stepStart = m_controller.now();
    transcribe(false);
}

// The caller sets m_stepStart, so with a second attempt the logged transcription time spans both
// requests and the wait between them.
void DictationTranscriptionRun::transcribe(bool isSecondAttempt)
{
    m_stage = Stage::transcribing;
    const quint64 step = ++m_step;
    if (m_model == DictationRules::onDeviceModelID())
        m_transcription = m_controller.m_deps.onDeviceTranscriber->transcribe(m_file);
    else
        m_transcription = m_controller.m_deps.cloudTranscriber->transcribe(m_file, m_model, std::nullopt);
    whenDone(m_transcription, this, [this, step, isSecondAttempt](const std::optional<TranscriptResult>& result) {
        if (step == m_step)
            transcribed(result, isSecondAttempt);
    });
}

void DictationTranscriptionRun::transcribed(const std::optional<TranscriptResult>& result, bool isSecondAttempt)
{
    m_stage = Stage::working;
    if (!result) {
        // Ended without an answer: abandoned on the way, as a cancellation is.
        m_controller.logLatency("transcription", m_stepStart);
        finish();
        return;
    }
    if (*result) {
        m_controller.logLatency("transcription", m_stepStart);
        handleText(**result);
        return;
    }
    const TranscriptionFailure& failure = result->error();
    const bool onDevice = m_model == DictationRules::onDeviceModelID();
    // A repeat needs all four: a cloud model, a first attempt, no cancellation and a transient
    // error. Such an error on the first attempt waits and tries again; the same error on the
    // second stops at isSecondAttempt and is reported.
    if (onDevice || isSecondAttempt || m_cancelled || !DictationRules::isTransientTranscriptionError(failure)) {
        m_controller.logLatency("transcription", m_stepStart);
        handleFailure(failure);
        return;
    }
    qCInfo(Logger::ai(), "Direct dictation transcription retrying after transient failure");
    m_stage = Stage::retryWaiting;
    m_wait = m_controller.m_scheduler.callAfter(m_controller.m_timings.transcriptionRetry, [this] {
        m_wait.reset();
        transcribe(true);
    });
}

void DictationTranscriptionRun::handleText(const QString& rawText)
{
    if (m_cancelled) {
        finish();
        return;
    }
    // Trimming first makes a transcript of nothing but spaces or line breaks count as no audio
    // captured.
    const QString text = rawText.trimmed();
    if (text.isEmpty()) {
        handleFailure(TranscriptionFailure{DictationError::noAudioCaptured});
        return;
    }
    if (!m_isRetry)
        qCInfo(Logger::ai(), "Direct dictation transcribed chars=%lld", static_cast<long long>(text.size()));
    // This is the selection the controller recorded at the start, not what is selected now. A
    // blank one counts as none, so the words are cleaned up as ordinary dictation.
    const std::optional<QString>& selection = m_controller.m_selectedTextAtStart;
    if (selection && !selection->trimmed().isEmpty())
        speakToEdit(text, *selection);
    else
        cleanUp(text);
}

void DictationTranscriptionRun::speakToEdit(const QString& command, const QString& selection)
{
    if (!m_isRetry)
        qCInfo(Logger::ai(), "Speak-to-edit: command chars=%lld on selection chars=%lld",
               static_cast<long long>(command.size()), static_cast<long long>(selection.size()));
    m_stepStart = m_controller.now();
    m_stage = Stage::rewriting;
    const SettingsManager& settings = *m_controller.m_deps.settings;
    const quint64 step = ++m_step;
    // The service is a temporary; the future it returns is kept so that cancel() and the
    // destructor can cancel the request.
    m_request = RephraseService(*m_controller.m_deps.textModels)
                    .rephrase(command, selection, settings.selectedProvider(), settings.selectedModel());
    whenDone(m_request, this, [this, step](const std::optional<CollectedText>& result) {
        if (step != m_step)
            return;
        if (!result) {
            m_stage = Stage::working;
            m_controller.logLatency("speak_to_edit", m_stepStart);
            finish();
            return;
        }
        rewritten(*result);
    });
}

// Unlike a failed clean-up, a failed rewrite has nothing to fall back on: the spoken words are an
// instruction, not text to insert. The error is reported and nothing is pasted.
void DictationTranscriptionRun::rewritten(const CollectedText& result)
{
    m_stage = Stage::working;
    m_controller.logLatency("speak_to_edit", m_stepStart);
    if (!result) {
        handleFailure(TranscriptionFailure{result.error()});
        return;
    }
    if (m_cancelled) {
        finish();
        return;
    }
    // The entry is updated before pasting, so this does not depend on whether the insertion
    // succeeds.
    m_controller.updateRecordingEntry(LibraryEntry::Status::ready, *result);
    paste(*result, true);
}

void DictationTranscriptionRun::cleanUp(const QString& text)
{
    const SettingsManager& settings = *m_controller.m_deps.settings;
    if (!settings.dictationCleanupEnabled()) {
        qCInfo(Logger::ai(), "Direct dictation latency stage=cleanup_skipped");
        cleaned(text);
        return;
    }
    // Kept for the time the request runs: a failure, a missing answer and a cancellation all fall
    // back on these words.
    m_text = text;
    m_stepStart = m_controller.now();
    m_stage = Stage::cleaning;
    // Styles are chosen per application by its window class.
    const auto& target = m_controller.m_deps.textCapture->previousApp();
    // An empty class name counts as no application, so the style lookup gets nullopt instead of an
    // empty key.
    const std::optional<QString> bundleIdentifier =
        target && !target->className.isEmpty() ? std::optional<QString>(target->className) : std::nullopt;
    const quint64 step = ++m_step;
    m_request = DictationCleaner(*m_controller.m_deps.textModels)
                    .clean(text, settings.dictationStyle(bundleIdentifier), settings.selectedProvider(),
                           settings.selectedModel(), settings.personalDictionary(), QString(), std::nullopt);
    whenDone(m_request, this, [this, step](const std::optional<CollectedText>& result) {
        if (step != m_step)
            return;
        m_stage = Stage::working;
        if (result && *result) {
            m_controller.logLatency("cleanup", m_stepStart);
            cleaned(**result);
            return;
        }
        // An error leaves a note that pasted() hands to complete(); a missing answer leaves none.
        // Either way the raw words go on, so a failed clean-up does not cost the user the
        // dictation.
        if (result) {
            qCCritical(Logger::ai(), "Dictation cleanup failed; using raw transcript: %s",
                       privateArg(result->error().errorDescription()));
            m_polishNote = DictationRules::polishSkipped(result->error().errorDescription());
        }
        m_controller.logLatency("cleanup", m_stepStart);
        cleaned(m_text);
    });
}

// Clean-up that succeeded, failed, was skipped or was cancelled meets here. The entry is updated
// first, and then the flag decides whether the text is pasted as well.
void DictationTranscriptionRun::cleaned(const QString& finalText)
{
    m_stage = Stage::working;
    // Stored even when the run was cancelled meanwhile: the words are the user's.
    m_controller.updateRecordingEntry(LibraryEntry::Status::ready, finalText);
    if (m_cancelled) {
        finish();
        return;
    }
    if (!m_isRetry)
        qCInfo(Logger::ai(), "Direct dictation finished chars=%lld", static_cast<long long>(finalText.size()));
    paste(finalText, false);
}

void DictationTranscriptionRun::paste(const QString& text, bool isRewrite)
{
    m_stepStart = m_controller.now();
    // Set before the paste call: should the callback run at once, pasted() moves the stage on, and
    // setting it afterwards would undo that.
    m_stage = Stage::pasting;
    QPointer<DictationTranscriptionRun> self(this);
    auto done = [self](bool didPaste) {
        if (self)
            self->pasted(didPaste);
    };
    TextCaptureService& textCapture = *m_controller.m_deps.textCapture;
    if (isRewrite)
        textCapture.pasteResult(text, done);
    else
        textCapture.pasteDictation(text, done);
}

// A cancelled first run reports nothing, while a retry reports unless newer work has begun. If a
// retry started at start generation 4 and the controller now stands at 5, the result is just
// logged; a changed transcription generation has the same effect. Each case still reaches
// finish().
void DictationTranscriptionRun::pasted(bool didPaste)
{
    m_stage = Stage::working;
    m_controller.logLatency("text_insertion", m_stepStart);
    if (!m_isRetry) {
        if (!m_cancelled) {
            if (didPaste)
                m_controller.complete(m_polishNote);
            else
                m_controller.fail(PlatformTexts::dictationCopiedToClipboard());
        }
    } else if (m_startGeneration != m_controller.m_startGeneration
               || m_generation != m_controller.m_transcribeGeneration) {
        // A retry ends as it is whether or not it was cancelled; once a new dictation or
        // transcription began, acting on it would stop that one.
        qCInfo(Logger::ai(), "Dictation retry finished after newer work began; pasted=%d", didPaste);
    } else if (didPaste) {
        m_controller.complete(m_polishNote);
        // A retry that pasted clears the controller's last audio file; one that could not leaves
        // it set.
        m_controller.setLastAudioFile(std::nullopt);
    } else {
        m_controller.fail(DictationRules::copiedToClipboardOnRetry());
    }
    finish();
}

void DictationTranscriptionRun::handleFailure(const TranscriptionFailure& failure)
{
    m_stage = Stage::working;
    if (!m_cancelled) {
        // A recording without speech gets the bare message; other failures add the suffix about
        // the saved audio. After a cancellation neither is shown, but the run still finishes.
        if (failure.isDictationError(DictationError::noAudioCaptured))
            m_controller.fail(errorDescription(DictationError::noAudioCaptured));
        else
            m_controller.fail(failure.description() + DictationRules::savedAudioSuffix());
    }
    finish();
}

void DictationTranscriptionRun::finish()
{
    if (m_stage == Stage::finished)
        return;
    // Set before the controller is told, so a cancel() or finish() called from within finishRun()
    // returns at once.
    m_stage = Stage::finished;
    m_wait.reset();
    m_controller.finishRun(m_isRetry ? DirectDictationController::RunKind::retry
                                     : DirectDictationController::RunKind::first,
                           m_startInstant, m_generation);
    // Deletion waits for the event loop, because finish() is called from the run's own methods,
    // which still have to return through this object.
    deleteLater();
}

} // namespace kestrelink
