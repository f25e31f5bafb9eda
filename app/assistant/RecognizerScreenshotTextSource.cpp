/*
 * Runs text recognition on a thread of the global pool and returns a future that carries either
 * the text or an error already put into words. The task holds its own picture and a share of the
 * engine, so it doesn't touch this object once started.
 */
#include "app/assistant/RecognizerScreenshotTextSource.h"

#include "app/assistant/ScreenshotTextRecognizer.h"

#include <QtConcurrent>

namespace kestrelink {

RecognizerScreenshotTextSource::RecognizerScreenshotTextSource(
    QImage bitmap, std::shared_ptr<platform::TextRecognizer> engine)
    : m_bitmap(std::move(bitmap))
    , m_engine(std::move(engine))
{
}

QFuture<std::expected<QString, QString>>
RecognizerScreenshotTextSource::recognizeText(const AIImageAttachment& image)
{
    // Decoding, when needed, happens on the calling thread before the task starts.
    const QImage picture = m_bitmap.isNull() ? QImage::fromData(image.data) : m_bitmap;
    // Recognised and worded in one task: a continuation attached to a task that may already
    // be ending can run twice on Qt 6.4.
    return QtConcurrent::run(
        QThreadPool::globalInstance(),
        [](QPromise<std::expected<QString, QString>>& promise, QImage picture,
           std::shared_ptr<platform::TextRecognizer> engine) {
            // Recognition gets a callback through which it can see that the future was cancelled.
            const auto result = ScreenshotTextRecognizer::recognizeNow(picture, *engine, [&promise] { return promise.isCanceled(); });
            // A cancelled task adds no result, so its future finishes empty.
            if (promise.isCanceled())
                return;
            if (result)
                promise.addResult(*result);
            else
                promise.addResult(std::unexpected(ScreenshotTextRecognizer::description(result.error())));
        },
        picture, m_engine);
}

} // namespace kestrelink
