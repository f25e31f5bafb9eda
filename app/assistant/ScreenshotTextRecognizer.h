#pragma once

#include "platform/ocr/TextRecognizer.h"

#include <QFuture>
#include <QImage>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>
#include <variant>

namespace kestrelink {

// Reads the text of a screenshot on the device, for providers that cannot take images.
class ScreenshotTextRecognizer {
public:
    enum class RecognitionError { noText };

    // Recognition ends in `noText`, or in the engine's own failure passed on unchanged.
    using Failure = std::variant<RecognitionError, platform::TextRecognitionError>;
    using Result = std::expected<QString, Failure>;

    static QString description(RecognitionError error);
    static QString description(const Failure& failure);

    // Recognises the text of `image` on a worker thread, never the calling one, and
    // delivers it through the future. Cancelling the future stops the engine; a cancelled
    // future delivers no result.
    static QFuture<Result> recognizeText(
        const QImage& image,
        std::shared_ptr<platform::TextRecognizer> engine = platform::makeTextRecognizer());

    // Recognises the text of `image` on the calling thread; `isCancelled` stops the engine.
    static Result recognizeNow(const QImage& image, platform::TextRecognizer& engine,
                               const std::function<bool()>& isCancelled);

    // The recognised lines in the engine's order, joined by line feeds. Leading and
    // trailing spaces are kept; only the emptiness test trims.
    static Result joinLines(const QStringList& lines);
};

} // namespace kestrelink
