#include "app/assistant/RecognizerScreenshotTextSource.h"

#include "app/assistant/ScreenshotTextRecognizer.h"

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
    const QImage picture = m_bitmap.isNull() ? QImage::fromData(image.data) : m_bitmap;
    return ScreenshotTextRecognizer::recognizeText(picture, m_engine)
        .then([](const ScreenshotTextRecognizer::Result& result) -> std::expected<QString, QString> {
            if (result)
                return *result;
            return std::unexpected(ScreenshotTextRecognizer::description(result.error()));
        });
}

} // namespace kestrelink
