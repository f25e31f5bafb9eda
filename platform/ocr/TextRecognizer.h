#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>
#include <memory>

namespace kestrelink::platform {

enum class TextRecognitionError { engineUnavailable, invalidImage, cancelled };

// The engine's own failure, in a sentence for the user.
QString describe(TextRecognitionError error);

// Reads the lines of text in a picture. Blocking: callers run it on a worker thread.
// Implementations may be used from several threads at once.
class TextRecognizer {
public:
    virtual ~TextRecognizer() = default;

    // The text lines in reading order, each without its line break. `isCancelled` is
    // polled while the engine works; when it turns true the call ends with `cancelled`.
    virtual std::expected<QStringList, TextRecognitionError>
    recognizeLines(const QImage& image, const std::function<bool()>& isCancelled) = 0;
};

// The on-device engine of this platform (Tesseract with its English data).
std::shared_ptr<TextRecognizer> makeTextRecognizer();

} // namespace kestrelink::platform
