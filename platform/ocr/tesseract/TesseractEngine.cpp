#include "platform/ocr/TextRecognitionEngine.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <memory>
#include <string>
#include <vector>

namespace kestrelink::platform {

namespace {

// Screens are laid out for about 96 dots per inch; telling the engine so keeps it from
// guessing the text size from the picture.
constexpr int kScreenResolution = 96;

bool cancelRequested(void* context, int /*words*/)
{
    const auto* isCancelled = static_cast<const std::function<bool()>*>(context);
    return (*isCancelled)();
}

class TesseractEngine final : public TextRecognitionEngine {
public:
    std::expected<QStringList, TextRecognitionError>
    recognizeLines(const QByteArray& dataPath, const QByteArray& language, const QImage& image,
                   const std::function<bool()>& isCancelled) override;
};

} // namespace

std::expected<QStringList, TextRecognitionError>
TesseractEngine::recognizeLines(const QByteArray& dataPath, const QByteArray& language,
                                const QImage& image, const std::function<bool()>& isCancelled)
{
    tesseract::TessBaseAPI api;
    // The engine writes its diagnostics to stderr unless told otherwise; they would only
    // clutter the journal.
    const std::vector<std::string> names{"debug_file"};
    const std::vector<std::string> values{"/dev/null"};
    if (api.Init(dataPath.isEmpty() ? nullptr : dataPath.constData(), language.constData(),
                 tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false)
        != 0)
        return std::unexpected(TextRecognitionError::engineUnavailable);
    api.SetPageSegMode(tesseract::PSM_AUTO);

    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    api.SetSourceResolution(kScreenResolution);

    // The engine's OpenMP teams spin while they wait for each other; on a busy machine a
    // page then takes many times longer than on one core. Recognitions already run on
    // worker threads of their own, so the engine stays serial within each.
    omp_set_max_active_levels(0);

    tesseract::ETEXT_DESC monitor;
    const std::function<bool()> neverCancelled = [] { return false; };
    monitor.cancel = &cancelRequested;
    monitor.cancel_this = const_cast<std::function<bool()>*>(isCancelled ? &isCancelled
                                                                         : &neverCancelled);
    const int status = api.Recognize(&monitor);
    if (isCancelled && isCancelled())
        return std::unexpected(TextRecognitionError::cancelled);
    if (status != 0)
        return std::unexpected(TextRecognitionError::invalidImage);

    QStringList lines;
    std::unique_ptr<tesseract::ResultIterator> iterator(api.GetIterator());
    if (!iterator)
        return lines;
    do {
        std::unique_ptr<char[]> text(iterator->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!text)
            continue;
        QString line = QString::fromUtf8(text.get());
        // The engine ends every line with its own line break; the caller joins lines.
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        lines.append(line);
    } while (iterator->Next(tesseract::RIL_TEXTLINE));
    return lines;
}

KESTRELINK_ENGINE_FACTORY(TextRecognitionEngine, TesseractEngine)

} // namespace kestrelink::platform
