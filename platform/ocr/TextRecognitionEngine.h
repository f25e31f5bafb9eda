#pragma once

#include "platform/engines/EngineModules.h"
#include "platform/ocr/TextRecognizer.h"

namespace kestrelink::platform {

// Tesseract behind TesseractTextRecognizer, in the Tesseract module. One engine object per
// recognition; `dataPath` empty means the packaged data.
class TextRecognitionEngine {
public:
    virtual ~TextRecognitionEngine() = default;
    virtual std::expected<QStringList, TextRecognitionError>
    recognizeLines(const QByteArray& dataPath, const QByteArray& language, const QImage& image,
                   const std::function<bool()>& isCancelled) = 0;
};
KESTRELINK_ENGINE_INTERFACE(TextRecognitionEngine, "tesseract")

} // namespace kestrelink::platform
