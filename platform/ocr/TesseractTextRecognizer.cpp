/*
 * Runs one recognition from start to finish: reject unusable input, create an engine, let it read
 * the image, then release it and its memory. The object holds only the encoded path and language,
 * which calls read but don't change.
 */
#include "platform/ocr/TesseractTextRecognizer.h"

#include "core/common/FreedMemory.h"
#include "core/common/Logging.h"
#include "platform/ocr/TextRecognitionEngine.h"

namespace kestrelink::platform {

TesseractTextRecognizer::TesseractTextRecognizer(QString dataPath, QString language)
    : m_dataPath(dataPath.toLocal8Bit())
    , m_language(language.toUtf8())
{
}

std::expected<QStringList, TextRecognitionError>
TesseractTextRecognizer::recognizeLines(const QImage& image,
                                        const std::function<bool()>& isCancelled)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        return std::unexpected(TextRecognitionError::invalidImage);
    // Checked before the engine is created, so a call cancelled early skips that cost. An empty
    // function means the call can't be cancelled.
    if (isCancelled && isCancelled())
        return std::unexpected(TextRecognitionError::cancelled);
    auto engine = makeEngine<TextRecognitionEngine>();
    if (!engine) {
        qCWarning(Logger::ai()) << "Text recognition:" << engine.error();
        return std::unexpected(TextRecognitionError::engineUnavailable);
    }
    auto lines = (*engine)->recognizeLines(m_dataPath, m_language, image, isCancelled);
    // The engine's networks and page images take tens of megabytes per call.
    engine->reset();
    returnFreedMemory();
    return lines;
}

} // namespace kestrelink::platform
