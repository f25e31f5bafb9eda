#pragma once

#include "platform/ocr/TextRecognizer.h"

namespace kestrelink::platform {

// Tesseract's LSTM engine with the packaged English data and automatic page layout
// analysis. Each call has an engine of its own, so calls may run in parallel.
class TesseractTextRecognizer final : public TextRecognizer {
public:
    // `dataPath` is the tessdata folder; empty means Tesseract's packaged default.
    explicit TesseractTextRecognizer(QString dataPath = {}, QString language = QStringLiteral("eng"));

    std::expected<QStringList, TextRecognitionError>
    recognizeLines(const QImage& image, const std::function<bool()>& isCancelled) override;

private:
    QByteArray m_dataPath;
    QByteArray m_language;
};

} // namespace kestrelink::platform
