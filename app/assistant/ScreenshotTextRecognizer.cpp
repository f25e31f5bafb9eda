/*
 * Runs a text recognition engine over a picture and turns its lines into one string or a failure.
 * recognizeText moves the work to the shared thread pool, where recognizeNow calls the engine and
 * joinLines judges the result.
 */
#include "app/assistant/ScreenshotTextRecognizer.h"

#include <QPromise>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrelink {

QString ScreenshotTextRecognizer::description(RecognitionError error)
{
    switch (error) {
    case RecognitionError::noText:
        return QStringLiteral("No readable text in this capture. Choose Claude, OpenAI, or "
                              "Gemini in Settings to ask about images.");
    }
    return {};
}

QString ScreenshotTextRecognizer::description(const Failure& failure)
{
    // The variant holds one of two error types, so once this test fails the std::get below cannot
    // throw.
    if (const auto* own = std::get_if<RecognitionError>(&failure))
        return description(*own);
    return platform::describe(std::get<platform::TextRecognitionError>(failure));
}

QFuture<ScreenshotTextRecognizer::Result> ScreenshotTextRecognizer::recognizeText(
    const QImage& image, std::shared_ptr<platform::TextRecognizer> engine)
{
    // The task holds its own image and a share of the engine, so the caller may drop both at once.
    return QtConcurrent::run(
        QThreadPool::globalInstance(),
        [](QPromise<Result>& promise, QImage picture,
           std::shared_ptr<platform::TextRecognizer> recognizer) {
            Result result = recognizeNow(picture, *recognizer, [&promise] { return promise.isCanceled(); });
            // Cancellation can also come after the engine's last check, so it is tested again.
            if (!promise.isCanceled())
                promise.addResult(std::move(result));
        },
        image, std::move(engine));
}

ScreenshotTextRecognizer::Result ScreenshotTextRecognizer::recognizeNow(
    const QImage& image, platform::TextRecognizer& engine, const std::function<bool()>& isCancelled)
{
    const auto lines = engine.recognizeLines(image, isCancelled);
    if (!lines)
        return std::unexpected(Failure(lines.error()));
    return joinLines(*lines);
}

ScreenshotTextRecognizer::Result ScreenshotTextRecognizer::joinLines(const QStringList& lines)
{
    const QString text = lines.join(QLatin1Char('\n'));
    // Lines " " and "" join to blank text and give noText, while " a" and "" return " a" plus a
    // line feed.
    if (text.trimmed().isEmpty())
        return std::unexpected(Failure(RecognitionError::noText));
    return text;
}

} // namespace kestrelink
