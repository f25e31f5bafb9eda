/*
 * Runs live captions: picks a speech model for the user's language, opens an audio capture of its
 * own and feeds it to a recognizer, reporting text and status through callbacks. A capture is
 * opened on a worker thread; once it is open, recognition begins and the audio starts. Results and
 * capture errors are queued to the application's thread, where recognition is restarted after each
 * finished segment or passing error. Each run has a generation number and each request a second
 * one, and answers carrying an old number are dropped. stop() ends a run, and start() calls it
 * first, so runs never overlap.
 */
#include "app/dictation/LiveDictationPreview.h"

#include "app/dictation/LiveSpeechAudioSink.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"
#include "platform/audio/PulseAudioCapture.h"
#include "platform/speech/OnDeviceStreamingRecognizer.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>

namespace kestrelink {

using platform::StreamingRecognitionError;
using platform::StreamingRecognitionResult;
using namespace std::chrono_literals;

namespace {

// The pause before listening again after a final result or a stretch without speech.
constexpr std::chrono::milliseconds kQuietRestart{150};
// The capture is opened at the rate the recognizer works with, and the sink is told the same rate.
constexpr int kCaptureRate = platform::StreamingSpeechRecognizer::sampleRate;

// Opening a capture waits on the sound server; it must not hold up the main thread nor
// queue behind long work in the shared pool.
QThreadPool& openPool()
{
    // Never deleted, because destroying a thread pool waits for its tasks and an open that hangs
    // would then hold up the exit. With two threads, one stuck open does not block the next.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(2);
        return p;
    }();
    return *pool;
}

// Cuts off a modifier and uses hyphens, so "de_DE@euro" becomes "de-DE".
QString normalizedIdentifier(const QString& identifier)
{
    QString normalized = identifier.section(QLatin1Char('@'), 0, 0);
    normalized.replace(QLatin1Char('_'), QLatin1Char('-'));
    // What a system without locale settings reports; its texts are American English.
    if (normalized == QLatin1String("C") || normalized == QLatin1String("POSIX")
        || normalized.startsWith(QLatin1String("C.")))
        return QStringLiteral("en-US");
    return normalized;
}

// Splits at hyphens only: "en-US" gives "en", but "en_US" would come back whole. Underscores must
// be replaced beforehand.
QString languageOf(const QString& identifier)
{
    return identifier.section(QLatin1Char('-'), 0, 0);
}

} // namespace

// Moves the current segment to the finished text with a space after it, so the next segment cannot
// overwrite it. An empty segment adds nothing, which avoids stray spaces.
void LiveCaptionText::commitSegment()
{
    if (segment.isEmpty())
        return;
    completed += segment + QLatin1Char(' ');
    segment.clear();
}

LiveDictationPreview::Backends LiveDictationPreview::Backends::desktop()
{
    Backends backends;
    backends.makeCapture = [] { return std::make_unique<platform::PulseAudioCapture>(); };
    // Looked up on each call, so a model installed in the meantime is found at the next start().
    backends.installedLocales = [] {
        return platform::OnDeviceStreamingRecognizer::installedLocales(
            platform::OnDeviceFileRecognizer::systemModelRoot());
    };
    backends.makeRecognizer = [](const QString& locale) -> std::unique_ptr<platform::StreamingSpeechRecognizer> {
        const auto model = platform::OnDeviceFileRecognizer::findModel(
            platform::OnDeviceFileRecognizer::systemModelRoot(), QLocale(locale));
        // A null recognizer makes start() go on to the next candidate locale.
        if (!model)
            return nullptr;
        platform::OnDeviceStreamingRecognizer::Options options;
        options.model = *model;
        return std::make_unique<platform::OnDeviceStreamingRecognizer>(std::move(options));
    };
    backends.currentLocale = [] { return QLocale().name(); };
    backends.preferredLanguages = [] { return QLocale().uiLanguages(); };
    return backends;
}

// Builds the same candidate list as start() without creating a recognizer or opening audio. A
// backend function that is not set counts as an empty answer.
bool LiveDictationPreview::hasModelForUser(const Backends& backends)
{
    return !recognizerLocaleCandidates(backends.currentLocale ? backends.currentLocale() : QString(),
                                       backends.preferredLanguages ? backends.preferredLanguages() : QStringList(),
                                       backends.installedLocales ? backends.installedLocales() : QStringList())
                .isEmpty();
}

LiveDictationPreview::LiveDictationPreview(Backends backends, QObject* parent)
    : QObject(parent)
    , m_backends(std::move(backends))
    , m_scheduler(m_backends.scheduler ? *m_backends.scheduler : Scheduler::eventLoop())
{
}

LiveDictationPreview::~LiveDictationPreview()
{
    stop();
}

// Orders the user's locale first, then preferred ones of the same language, then any supported one
// of that language. For "en_GB", preferences "en-US" and "de-DE", and models "en_AU" and "en_US",
// the result is "en-US", "en-AU".
QStringList LiveDictationPreview::recognizerLocaleCandidates(const QString& currentLocale,
                                                             const QStringList& preferredLanguages,
                                                             const QStringList& supportedLocales)
{
    const QString current = normalizedIdentifier(currentLocale);
    const QString language = languageOf(current);
    QStringList supported;
    for (const QString& locale : supportedLocales)
        supported.append(QString(locale).replace(QLatin1Char('_'), QLatin1Char('-')));
    // Makes the fallback order independent of the order in which models are listed.
    supported.sort();

    QStringList candidates{current};
    for (const QString& preferred : preferredLanguages) {
        if (languageOf(preferred) == language)
            candidates.append(preferred);
    }
    for (const QString& locale : std::as_const(supported)) {
        if (languageOf(locale) == language)
            candidates.append(locale);
    }
    // Drops locales without a model and keeps the first of any duplicates, so the order of
    // preference holds.
    QStringList kept;
    for (const QString& candidate : std::as_const(candidates)) {
        if (supported.contains(candidate) && !kept.contains(candidate))
            kept.append(candidate);
    }
    return kept;
}

// An unusable model or failed decoder ends the captions, and silence restarts them quickly without
// a status. Other failures wait 250, 500, 1000 and then 2000 ms for attempts 0, 1, 2 and 3 or
// later.
LiveDictationPreview::RetryDecision LiveDictationPreview::liveCaptionRetryDelay(StreamingRecognitionError error,
                                                                                int attempt)
{
    switch (error) {
    case StreamingRecognitionError::modelUnusable:
    case StreamingRecognitionError::decoderFailed:
        return {true, 0ms, false};
    case StreamingRecognitionError::noSpeech:
        return {false, kQuietRestart, false};
    case StreamingRecognitionError::recognitionFailed:
        break;
    }
    // The bounds also keep the shift below valid for any attempt number.
    const int exponent = std::min(std::max(attempt, 0), 3);
    const auto delay = std::min<std::chrono::milliseconds>(2000ms, 250ms * (1 << exponent));
    return {false, delay, true};
}

QString LiveDictationPreview::liveCaptionUnavailableMessage(StreamingRecognitionError error)
{
    if (error == StreamingRecognitionError::modelUnusable)
        return PlatformTexts::liveCaptionsSpeechModelBroken();
    return PlatformTexts::liveCaptionsRecognizerFailed();
}

// Without resetText the earlier captions stay and new words are added after them.
void LiveDictationPreview::start(bool resetText)
{
    stop();
    if (resetText)
        m_captions = {};
    m_retryAttempt = 0;
    m_reopenedCapture = false;
    // Copied after stop() has raised the number, so it stands for this run.
    const quint64 generation = m_generation;

    // This desktop asks no permission for speech recognition: the model is the only gate.
    const QStringList candidates = recognizerLocaleCandidates(
        m_backends.currentLocale ? m_backends.currentLocale() : QString(),
        m_backends.preferredLanguages ? m_backends.preferredLanguages() : QStringList(),
        m_backends.installedLocales ? m_backends.installedLocales() : QStringList());
    for (const QString& locale : candidates) {
        if (m_backends.makeRecognizer)
            m_recognizer = m_backends.makeRecognizer(locale);
        if (m_recognizer)
            break;
    }
    if (!m_recognizer) {
        becomeUnavailable(PlatformTexts::liveCaptionsNeedSpeechModel());
        return;
    }

    openCapture(generation);
}

// Used for the first opening and for the one reopening. The generation travels with the request,
// so a run stopped in the meantime does not take the capture.
void LiveDictationPreview::openCapture(quint64 generation)
{
    std::shared_ptr<platform::AudioCapture> capture =
        m_backends.makeCapture ? m_backends.makeCapture() : nullptr;
    if (!capture) {
        becomeUnavailable(microphoneUnavailableText());
        return;
    }
    QPointer<LiveDictationPreview> self(this);
    // The worker only carries the guarded pointer along; it is tested back on the application's
    // thread.
    openPool().start([capture, self, generation] {
        platform::AudioCaptureOptions options;
        options.sampleRate = kCaptureRate;
        options.channels = 1;
        // 1024 frames a buffer.
        options.fragment = std::chrono::milliseconds(1024 * 1000 / kCaptureRate);
        options.streamName = QStringLiteral("Live captions");
        const bool opened = capture->open(options).has_value();
        // The application object outlives the preview, so it carries the answer home.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [capture, self, generation, opened] {
                // If the preview is gone, nobody else will close the capture, so it is closed
                // here.
                if (self)
                    self->captureOpened(generation, capture, opened);
                else
                    capture->close();
            },
            Qt::QueuedConnection);
    });
}

void LiveDictationPreview::captureOpened(quint64 generation, std::shared_ptr<platform::AudioCapture> capture,
                                         bool opened)
{
    // The run was stopped or replaced while the capture was opening.
    if (generation != m_generation) {
        capture->close();
        return;
    }
    if (!opened) {
        becomeUnavailable(microphoneUnavailableText());
        return;
    }
    m_capture = std::move(capture);
    m_sink = std::make_shared<LiveSpeechAudioSink>();
    // The handler shares ownership of the sink, so the audio side can still use it after the
    // preview has let go of its own reference.
    m_capture->setHandlers(
        [sink = m_sink](const platform::AudioCaptureBuffer& buffer) {
            sink->append(buffer.samples, buffer.frames, kCaptureRate);
        },
        [self = QPointer<LiveDictationPreview>(this), generation](platform::AudioCaptureError error) {
            qCWarning(Logger::livePreview(), "Live caption audio ended: %s",
                      qUtf8Printable(platform::errorDescription(error)));
            // Queued so that the capture is not closed from within its own error handler.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation] {
                    if (self)
                        self->captureEnded(generation);
                },
                Qt::QueuedConnection);
        });
    // Comes before the capture starts, so a request is already attached when the first buffer
    // arrives.
    beginRecognition(generation);
    if (!m_capture->start())
        becomeUnavailable(microphoneUnavailableText());
}

void LiveDictationPreview::captureEnded(quint64 generation)
{
    if (generation != m_generation || !m_capture)
        return;
    // The request is ended first, then the capture closed, and the sink released last because
    // buffers may reach it until the close returns.
    endRecognition();
    closeCapture();
    m_sink.reset();
    // A device unplugged or a sound server restarted: one new stream, usually of the new
    // default input. When that one ends too, the captions stop and say why.
    if (m_reopenedCapture) {
        becomeUnavailable(microphoneUnavailableText());
        return;
    }
    // Only start() clears this, so a run gets one new stream however long it lasts.
    m_reopenedCapture = true;
    emitStatus(reconnectingText());
    openCapture(generation);
}

// Starts a new request on the existing recognizer and sink. It does nothing if the run has changed
// or either of them is gone.
void LiveDictationPreview::beginRecognition(quint64 generation)
{
    if (generation != m_generation || !m_recognizer || !m_sink)
        return;
    // Lets handleResult() tell this request's results from those of an earlier request in the same
    // run.
    const quint64 requestGeneration = ++m_recognitionGeneration;
    m_reportedSpeech = false;
    QPointer<LiveDictationPreview> self(this);
    m_request = m_recognizer->beginRequest(
        [self, generation, requestGeneration](const StreamingRecognitionResult& result) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, generation, requestGeneration, result] {
                    if (self)
                        self->handleResult(generation, requestGeneration, result);
                },
                Qt::QueuedConnection);
        });
    // Only possible once the request exists; from here on the audio goes to it.
    m_sink->attach(m_request);
    emitStatus(listeningText());
}

void LiveDictationPreview::endRecognition()
{
    // Raised before the cancel, so results already queued, or sent because of it, are ignored.
    ++m_recognitionGeneration;
    if (m_sink)
        m_sink->attach(nullptr);
    if (m_request) {
        m_request->cancel();
        m_request.reset();
    }
}

// Renews the request only; capture and sink stay open. The generation is checked again when the
// delay is over.
void LiveDictationPreview::scheduleRestart(quint64 generation, bool showStatus, std::chrono::milliseconds delay)
{
    endRecognition();
    if (showStatus)
        emitStatus(reconnectingText());
    QPointer<LiveDictationPreview> self(this);
    m_restartTask = m_scheduler.callAfter(delay, [self, generation] {
        if (self && generation == self->m_generation)
            self->beginRecognition(generation);
    });
}

void LiveDictationPreview::handleResult(quint64 generation, quint64 requestGeneration,
                                        const StreamingRecognitionResult& result)
{
    if (generation != m_generation || requestGeneration != m_recognitionGeneration)
        return;
    if (!result.text.isEmpty()) {
        // A result replaces the segment instead of adding to it, so "hel" followed by "hello"
        // shows "hello".
        m_captions.segment = result.text;
        emitText();
        emitStatus(listeningText());
        // Text proves that recognition works, so the next failure starts again from the shortest
        // delay.
        m_retryAttempt = 0;
        if (!m_reportedSpeech) {
            m_reportedSpeech = true;
            qCInfo(Logger::livePreview(), "On-device live preview received partial speech");
        }
    }
    if (result.error) {
        qCWarning(Logger::livePreview(), "On-device live preview failed domain=%s code=%d",
                  platform::errorName(*result.error), platform::errorCode(*result.error));
        // Keeps the words heard before the error, since the next request starts a segment of its
        // own.
        m_captions.commitSegment();
        // Read before the increment below, so a first failure counts as attempt 0.
        const RetryDecision decision = liveCaptionRetryDelay(*result.error, m_retryAttempt);
        if (decision.stopForGood) {
            becomeUnavailable(liveCaptionUnavailableMessage(*result.error));
            return;
        }
        ++m_retryAttempt;
        scheduleRestart(generation, decision.showStatus, decision.delay);
    } else if (result.isFinal) {
        // A final result ends the request but not the captions, so listening resumes without a
        // status change.
        m_captions.commitSegment();
        scheduleRestart(generation, false, kQuietRestart);
    }
}

void LiveDictationPreview::becomeUnavailable(const QString& message)
{
    stop();
    // Must come after stop(), which clears the flag. The callback runs last, when the old run is
    // fully taken down.
    m_needsRestart = true;
    if (onUnavailable)
        onUnavailable(message);
}

// Raising the generation first makes every queued answer stale. Each later step copes with nothing
// being there, so a repeated call does no harm; the caption text is kept.
void LiveDictationPreview::stop()
{
    ++m_generation;
    m_restartTask.reset();
    endRecognition();
    closeCapture();
    m_sink.reset();
    m_recognizer.reset();
    m_needsRestart = false;
}

void LiveDictationPreview::closeCapture()
{
    if (!m_capture)
        return;
    // No buffer reaches the sink once this returns.
    m_capture->close();
    m_capture.reset();
}

void LiveDictationPreview::emitText()
{
    if (onText)
        onText(m_captions.text());
}

void LiveDictationPreview::emitStatus(const QString& status)
{
    if (onStatus)
        onStatus(status);
}

} // namespace kestrelink
