/*
 * Runs the microphone test, the transcription of its take and the practice rewrite as one state
 * machine that reports through changed(). A test moves from recorder start to recording, then to a
 * busy phase that ends in m_result or m_error. Asynchronous work carries the value m_generation
 * had when it began, and cancel() raises that number, so a late callback finds a mismatch and
 * drops its outcome. The recording limit and both request deadlines share the one m_deadline slot.
 * State shown by the getters is set before changed() goes out, because slots read it back.
 */
#include "app/capture/SetupAudioSession.h"

#include "app/capture/RecognizerFileTranscriber.h"
#include "core/ai/AIServiceManager.h"
#include "core/assistant/RephraseService.h"
#include "core/common/FileUtils.h"
#include "core/common/FutureDelivery.h"
#include "core/common/Logging.h"
#include "core/settings/SettingsManager.h"

#include <QCoreApplication>
#include <QPointer>

namespace kestrelink {

namespace {

// A level above this means the microphone heard something.
constexpr double kHeardThreshold = 0.06;

QString recordingLimitText()
{
    return QStringLiteral("The microphone test stopped after one minute. Start again when you’re ready.");
}
QString noTakeText() { return QStringLiteral("Record a sentence before stopping."); }
QString transcriptionTimeoutText()
{
    return QStringLiteral("Transcription took too long. Check your connection or choose another "
                          "transcription option, then try again.");
}
QString emptyAnswerMessage()
{
    return QStringLiteral("Your provider returned an empty response. Try again or choose another model.");
}
QString rewriteTimeoutText()
{
    return QStringLiteral("Your provider didn’t respond in time. Check its settings, then try again.");
}

// Runs `handle` with the finished future's value on the main thread, whether or not anyone
// still waits for it; nothing when the future was cancelled.
template <typename T, typename Handler>
void whenFinished(QFuture<T> future, T fallback, Handler handle)
{
    // A future can finish without holding a value, and result() cannot be asked for one then, so
    // the handler gets the fallback.
    whenEnded(std::move(future), [fallback = std::move(fallback), handle = std::move(handle)](const QFuture<T>& done) {
        if (!done.isCanceled())
            handle(done.resultCount() > 0 ? done.result() : fallback);
    });
}

} // namespace

SetupAudioSession::SetupAudioSession(AIServiceManager& ai, SettingsManager& settings, QObject* parent)
    : SetupAudioSession(ai, settings, Options{}, parent)
{
}

// The scheduler, recorder and recognizer are built from m_options. Members are initialised in
// declaration order, so m_options has to stay declared before them in the class.
SetupAudioSession::SetupAudioSession(AIServiceManager& ai, SettingsManager& settings,
                                     Options options, QObject* parent)
    : SetupTester(parent)
    , m_ai(ai)
    , m_settings(settings)
    , m_options(std::move(options))
    , m_scheduler(m_options.scheduler ? *m_options.scheduler : Scheduler::eventLoop())
    , m_recorder(m_options.recorder)
    , m_recognizer(m_options.recognizer)
{
    m_recorder.onInputLevelChanged = [this](double level) { handleInputLevel(level); };
    m_recorder.onRecordingFailure = [this](DictationError error, const QString& partialFile) {
        handleRecordingFailure(error, partialFile);
    };
}

SetupAudioSession::~SetupAudioSession()
{
    // No test audio outlives the page that recorded it.
    const QSignalBlocker quiet(this);
    // The blocker above keeps changed() from reaching slots while the object is being destroyed.
    // The recorder's callbacks are cleared as well, because they hold a bare this pointer.
    cancel();
    m_recorder.onInputLevelChanged = nullptr;
    m_recorder.onRecordingFailure = nullptr;
}

std::unique_ptr<ScheduledCall> SetupAudioSession::after(std::chrono::milliseconds delay,
                                                        void (SetupAudioSession::*handler)(quint64),
                                                        quint64 generation)
{
    QPointer<SetupAudioSession> self(this);
    return m_scheduler.callAfter(delay, [self, handler, generation] {
        if (self)
            (self->*handler)(generation);
    });
}

void SetupAudioSession::handleInputLevel(double level)
{
    // Once set, m_heardAudio stays set for the rest of the test: levels of 0.07 and then 0.01
    // leave it true, while exactly 0.06 does not set it. A repeat that changes neither value sends
    // no signal.
    const bool heard = m_heardAudio || level > kHeardThreshold;
    if (level == m_level && heard == m_heardAudio)
        return;
    m_level = level;
    m_heardAudio = heard;
    Q_EMIT changed();
}

void SetupAudioSession::handleRecordingFailure(DictationError error, const QString& partialFile)
{
    if (!partialFile.isEmpty())
        removeItemIgnoringErrors(partialFile);
    cancel();
    fail(errorDescription(error));
}

void SetupAudioSession::fail(const QString& text)
{
    m_error = text;
    Q_EMIT changed();
}

void SetupAudioSession::cancel()
{
    // Raised before anything is torn down: finishSpeech() below runs a pending continuation
    // straight away, and transcriptionFinished() must already see an old generation, or it would
    // report the cancellation as a failed test.
    ++m_generation;
    m_deadline.reset();
    m_startQueued = false;
    dropRewriteStream();
    finishSpeech(std::unexpected(platform::OnDeviceRecognitionError::cancelled));
    // A cloud transcription cannot be called back; nobody waits for its take any more.
    if (!m_take.isEmpty()) {
        removeItemIgnoringErrors(m_take);
        m_take.clear();
    }
    m_recorder.cancel();
    m_recording = false;
    m_busy = false;
    m_level = 0;
    Q_EMIT changed();
}

void SetupAudioSession::clearResult()
{
    if (m_result.isEmpty())
        return;
    m_result.clear();
    Q_EMIT changed();
}

void SetupAudioSession::clearError()
{
    if (!m_error)
        return;
    m_error.reset();
    Q_EMIT changed();
}

void SetupAudioSession::startMicrophoneTest()
{
    if (m_recording || m_busy)
        return;
    // Gives the test a generation of its own and clears leftovers. m_busy is set afterwards, since
    // cancel() clears that flag.
    cancel();
    m_error.reset();
    m_result.clear();
    m_heardAudio = false;
    m_busy = true;
    Q_EMIT changed();
    // A start abandoned by a cancel is still on its way; this one follows it, so that the
    // two never meet in the recorder.
    if (m_recorder.isStarting()) {
        // recorderStartFinished() picks this flag up when the old start returns. For example, the
        // first test runs as generation 1, a cancel makes it 2 and the new test 3; the old start
        // comes back with 1, finds 3, and begins the queued start with 3.
        m_startQueued = true;
        return;
    }
    beginRecorderStart(m_generation);
}

void SetupAudioSession::beginRecorderStart(quint64 generation)
{
    QPointer<SetupAudioSession> self(this);
    m_recorder.start({}, [self, generation](const DictationRecorder::StartResult& result) {
        if (self)
            self->recorderStartFinished(generation, result);
    });
}

void SetupAudioSession::recorderStartFinished(quint64 generation,
                                              const DictationRecorder::StartResult& result)
{
    if (generation != m_generation) {
        // The recorder did start, but for a test that has ended, so it is stopped before a queued
        // start uses it.
        if (result)
            m_recorder.cancel();
        if (m_startQueued) {
            m_startQueued = false;
            beginRecorderStart(m_generation);
        }
        return;
    }
    if (!result) {
        m_busy = false;
        fail(result.error().description());
        return;
    }
    m_recording = true;
    m_busy = false;
    m_deadline = after(m_options.recordingLimit, &SetupAudioSession::recordingLimitReached, generation);
    Q_EMIT changed();
}

void SetupAudioSession::recordingLimitReached(quint64 generation)
{
    if (generation != m_generation)
        return;
    cancel();
    fail(recordingLimitText());
}

void SetupAudioSession::stopAndTranscribe(const QString& modelID)
{
    if (!m_recording)
        return;
    // Stopping keeps the generation, so recordingLimitReached() would still accept its call. The
    // limit has to go here, or it could end the transcription that follows.
    m_deadline.reset();
    m_recording = false;
    const std::optional<QString> take = m_recorder.stop();
    if (!take) {
        fail(noTakeText());
        return;
    }
    m_busy = true;
    m_error.reset();
    m_take = *take;
    const quint64 generation = m_generation;
    Q_EMIT changed();
    // Started before the recorder has finished its file, so the wait for the file counts towards
    // the same limit as the request.
    m_deadline = after(m_options.requestTimeout, &SetupAudioSession::transcriptionDeadlinePassed, generation);
    // The take is read once the recorder has finished its file.
    QPointer<SetupAudioSession> self(this);
    m_recorder.whenFinished([self, take = *take, modelID, generation] {
        if (self && generation == self->m_generation && self->m_busy)
            self->transcribe(take, modelID, generation);
    });
}

void SetupAudioSession::transcribe(const QString& file, const QString& modelID, quint64 generation)
{
    qCInfo(Logger::ai()) << "Setup test transcription model=" << modelID;
    if (modelID == onDeviceModelID()) {
        localTranscript(file, generation);
        return;
    }
    QPointer<SetupAudioSession> self(this);
    // The callback removes the file even when the session is gone by then. After a cancel or a
    // normal end the file has been removed already, and the error of this second removal is
    // ignored.
    whenFinished(m_ai.transcribe(file, modelID, std::nullopt),
                 TranscriptResult(std::unexpected(TranscriptionFailure{AIServiceError::invalidResponse()})),
                 [self, generation, file](const TranscriptResult& result) {
                     if (self)
                         self->transcriptionFinished(generation, result);
                     removeItemIgnoringErrors(file);
                 });
}

void SetupAudioSession::localTranscript(const QString& file, quint64 generation)
{
    // The stamp ties the callback to this recognition: once finishSpeech() has raised
    // m_speechGeneration, a later callback still deletes its file but changes nothing else. The
    // continuation is stored before recognize() is called, so that an immediate answer finds it.
    const quint64 speech = ++m_speechGeneration;
    m_speechContinuation = [this, generation](const platform::OnDeviceFileRecognizer::Result& result) {
        transcriptionFinished(generation, result ? TranscriptResult(*result)
                                                 : TranscriptResult(std::unexpected(
                                                       RecognizerFileTranscriber::failure(result.error()))));
    };
    QPointer<SetupAudioSession> self(this);
    m_recognizer.recognize(file, [self, speech, file](const platform::OnDeviceFileRecognizer::Result& result) {
        removeItemIgnoringErrors(file);
        if (self && self->m_speechGeneration == speech)
            self->finishSpeech(result);
    });
}

void SetupAudioSession::finishSpeech(const platform::OnDeviceFileRecognizer::Result& result)
{
    if (!m_speechContinuation)
        return;
    // Moved out, and the recognition marked as over, before the recognizer is cancelled or the
    // continuation runs. A callback triggered by either then finds nothing to finish, and the
    // outcome is delivered once.
    const auto continuation = std::move(m_speechContinuation);
    m_speechContinuation = nullptr;
    ++m_speechGeneration;
    if (!result)
        m_recognizer.cancel();
    continuation(result);
}

void SetupAudioSession::transcriptionFinished(quint64 generation, const TranscriptResult& result)
{
    if (generation != m_generation)
        return;
    if (!m_take.isEmpty()) {
        removeItemIgnoringErrors(m_take);
        m_take.clear();
    }
    m_deadline.reset();
    m_busy = false;
    // A transcript of blanks alone is empty after trimming, and is reported as no audio captured
    // and not as a success.
    const QString text = result ? result->trimmed() : QString();
    if (!result) {
        fail(result.error().description());
    } else if (text.isEmpty()) {
        fail(errorDescription(DictationError::noAudioCaptured));
    } else {
        m_result = text;
        Q_EMIT changed();
    }
}

void SetupAudioSession::transcriptionDeadlinePassed(quint64 generation)
{
    // A finished transcription leaves the generation as it was, so m_busy is what tells a late
    // deadline that the answer has already come.
    if (generation != m_generation || !m_busy)
        return;
    cancel();
    fail(transcriptionTimeoutText());
}

void SetupAudioSession::testRewrite(const QString& text, const QString& instruction)
{
    cancel();
    m_result.clear();
    m_error.reset();
    m_busy = true;
    const quint64 generation = m_generation;
    Q_EMIT changed();

    if (m_options.rewriteRequest) {
        QPointer<SetupAudioSession> self(this);
        whenFinished(m_options.rewriteRequest(text, instruction),
                     RewriteResult(std::unexpected(AIServiceError::invalidResponse())),
                     [self, generation](const RewriteResult& answer) {
                         if (self)
                             self->rewriteFinished(generation, answer);
                     });
    } else {
        // The stream stays ours, so that a cancel also ends the provider's request.
        m_rewriteText.clear();
        m_rewriteStream = RephraseService(m_ai).stream(instruction, text, m_settings.selectedProvider(),
                                                       m_settings.selectedModel());
        TextStream* stream = m_rewriteStream.get();
        connect(stream, &TextStream::fragmentReceived, this,
                [this](const QString& fragment) { m_rewriteText += fragment; });
        connect(stream, &TextStream::finished, this, [this, generation] {
            // Copied out first, because dropRewriteStream() clears the collected text.
            const QString answer = m_rewriteText.trimmed();
            dropRewriteStream();
            rewriteFinished(generation, answer);
        });
        connect(stream, &TextStream::failed, this, [this, generation](const AIServiceError& error) {
            dropRewriteStream();
            rewriteFinished(generation, std::unexpected(error));
        });
    }
    // The answer may have come already, inside the calls above, and then there is nothing left to
    // time.
    if (generation == m_generation && m_busy)
        m_deadline = after(m_options.requestTimeout, &SetupAudioSession::rewriteDeadlinePassed, generation);
}

void SetupAudioSession::dropRewriteStream()
{
    if (!m_rewriteStream)
        return;
    // It may be the stream whose signal is being delivered right now.
    TextStream* stream = m_rewriteStream.release();
    // Disconnected before the cancel, so that a signal sent by the cancel does not come back as an
    // answer. Deletion waits for the event loop, since a stream must not be destroyed inside its
    // own signal.
    disconnect(stream, nullptr, this, nullptr);
    stream->cancel();
    stream->deleteLater();
    m_rewriteText.clear();
}

void SetupAudioSession::rewriteFinished(quint64 generation, const RewriteResult& answer)
{
    if (generation != m_generation)
        return;
    m_deadline.reset();
    m_busy = false;
    if (!answer) {
        fail(answer.error().errorDescription());
    } else if (answer->trimmed().isEmpty()) {
        // Blanks alone count as a failure. The trim here serves this check; streamed answers were
        // trimmed before they arrived.
        fail(AIServiceError::apiError(emptyAnswerMessage()).errorDescription());
    } else {
        // A closure's answer is shown as it came.
        m_result = *answer;
        Q_EMIT changed();
    }
}

void SetupAudioSession::rewriteDeadlinePassed(quint64 generation)
{
    if (generation != m_generation || !m_busy)
        return;
    cancel();
    fail(rewriteTimeoutText());
}

} // namespace kestrelink
