#pragma once

#include "core/assistant/AssistantProviders.h"
#include "platform/ocr/TextRecognizer.h"

#include <QImage>

#include <memory>

namespace kestrelink {

// Reads the text of one captured screenshot for a provider that cannot see images. It reads
// the scaled bitmap the capture kept, and decodes the attachment only when there is none.
class RecognizerScreenshotTextSource final : public ScreenshotTextSource {
public:
    explicit RecognizerScreenshotTextSource(
        QImage bitmap, std::shared_ptr<platform::TextRecognizer> engine = platform::makeTextRecognizer());

    QFuture<std::expected<QString, QString>> recognizeText(const AIImageAttachment& image) override;

private:
    QImage m_bitmap;
    std::shared_ptr<platform::TextRecognizer> m_engine;
};

} // namespace kestrelink
