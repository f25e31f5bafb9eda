/*
 * Holds two callables for the assistant: one opens an answer stream, the other transcribes a
 * dictated recording. The stream provider sends the screenshot itself when the chosen provider
 * reads images; otherwise it has the text recognised first and appends it to the request. In that
 * case the caller gets an outer stream at once, and the inner stream's fragments and ending are
 * forwarded into it later. The manager and the cloud transcriber are kept as raw pointers and must
 * outlive the work.
 */
#include "core/assistant/AssistantProviders.h"

#include "core/ai/AITextStreamer.h"
#include "core/catalog/DictationModelCatalog.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPointer>

namespace kestrelink {

AssistantStreamProvider::AssistantStreamProvider(AITextStreamer& manager,
                                                 std::function<AssistantModelChoice()> choice,
                                                 std::optional<AIImageAttachment> screenshot,
                                                 std::shared_ptr<ScreenshotTextSource> textSource)
    : m_manager(&manager)
    , m_choice(std::move(choice))
    , m_screenshot(std::move(screenshot))
    , m_textSource(std::move(textSource))
{
}

QString AssistantStreamProvider::screenshotTextSuffix()
{
    return QStringLiteral("\n\nScreenshot text (read by OCR, layout lost):\n");
}

std::unique_ptr<TextStream> AssistantStreamProvider::operator()(const QString& requestText) const
{
    // The choice is asked for on each call, so a changed setting counts from the next request,
    // while this one keeps its copy throughout.
    const AssistantModelChoice choice = m_choice();
    if (m_screenshot && !supportsImageInput(choice.provider))
        return streamWithRecognisedText(requestText, choice);
    return m_manager->stream(requestText, m_screenshot, AICallProfile::assistant, choice.provider,
                             choice.model);
}

std::unique_ptr<TextStream>
AssistantStreamProvider::streamWithRecognisedText(const QString& requestText,
                                                  AssistantModelChoice choice) const
{
    // Callers get a stream that fails, not a null pointer, so errors reach them by one path.
    if (!m_textSource)
        return TextStream::failing(AIServiceError::invalidResponse());
    auto [outer, sink] = TextStream::create();

    // Recognition runs off the main thread; its result comes back here, and the answer to the
    // request with the text is forwarded into the stream the session already holds.
    auto* watcher = new QFutureWatcher<std::expected<QString, QString>>();
    // The application object as context brings the handler to the main thread. Connecting before
    // setFuture() below means that a recognition which has already ended is not missed.
    QObject::connect(watcher, &QFutureWatcherBase::finished, QCoreApplication::instance(),
                     [watcher, sink, manager = m_manager, requestText, choice] {
        // Deletion is only scheduled, so the early returns need no cleanup and the watcher can
        // still be read below.
        watcher->deleteLater();
        if (sink->isCancelled())
            return;
        const auto future = watcher->future();
        // A cancelled recognition finishes without a result, and result() must not be called then.
        if (future.resultCount() == 0) {
            sink->fail(AIServiceError::invalidResponse());
            return;
        }
        const auto recognised = future.result();
        if (!recognised) {
            // The recognizer's own sentence reaches the user unchanged.
            sink->fail(AIServiceError::modelError(recognised.error()));
            return;
        }
        // The image is left out, as its text now stands in the request: question, heading, then
        // recognised text. Empty recognised text still sends the heading.
        std::unique_ptr<TextStream> inner =
            manager->stream(requestText + screenshotTextSuffix() + *recognised, std::nullopt,
                            AICallProfile::assistant, choice.provider, choice.model);
        // The inner stream must live past this handler, so the unique_ptr gives it up. From here
        // the finished, failed and cancel handlers each schedule its deletion.
        TextStream* raw = inner.release();
        // QPointer turns null once the stream is gone, so a cancellation arriving after the end
        // does nothing.
        sink->setCancelHandler([pointer = QPointer<TextStream>(raw)] {
            // Cancellation may come from any thread; the inner stream lives on this one.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [pointer] {
                if (pointer)
                    pointer->deleteLater();
            }, Qt::QueuedConnection);
        });
        QObject::connect(raw, &TextStream::fragmentReceived, raw,
                         [sink](const QString& fragment) { sink->yield(fragment); });
        QObject::connect(raw, &TextStream::finished, raw, [sink, raw] {
            sink->finish();
            raw->deleteLater();
        });
        QObject::connect(raw, &TextStream::failed, raw, [sink, raw](const AIServiceError& error) {
            sink->fail(error);
            raw->deleteLater();
        });
    });
    // Started last, once the handler is in place. operator() has already checked that there is a
    // screenshot.
    watcher->setFuture(m_textSource->recognizeText(*m_screenshot));
    // A structured binding is not moved implicitly on return, and a unique_ptr cannot be copied,
    // so the move must be spelled out.
    return std::move(outer);
}

AssistantDictationProvider::AssistantDictationProvider(std::shared_ptr<OnDeviceFileTranscriber> onDevice,
                                                       CloudTranscriber& cloud)
    : m_onDevice(std::move(onDevice))
    , m_cloud(&cloud)
{
}

QFuture<TranscriptResult> AssistantDictationProvider::operator()(const QString& audioFile,
                                                                 const QString& model) const
{
    // The default model stays on the device: without a recognizer the call fails through a ready
    // future and does not fall back to the cloud.
    if (model == DictationModelCatalog::defaultModelID()) {
        if (m_onDevice)
            return m_onDevice->transcribe(audioFile);
        return QtFuture::makeReadyFuture(
            TranscriptResult(std::unexpected(TranscriptionFailure{DictationError::onDeviceRecognitionUnavailable})));
    }
    return m_cloud->transcribe(audioFile, model, std::nullopt);
}

} // namespace kestrelink
