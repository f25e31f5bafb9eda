/*
 * Supplies the user-facing sentence for each recognition error and creates the Tesseract
 * recognizer behind the abstract interface, so callers needn't name the concrete class.
 */
#include "platform/ocr/TextRecognizer.h"

#include "platform/ocr/TesseractTextRecognizer.h"

namespace kestrelink::platform {

QString describe(TextRecognitionError error)
{
    switch (error) {
    case TextRecognitionError::engineUnavailable:
        return QStringLiteral("Text recognition is unavailable. Install the English data for Tesseract (tesseract-ocr-eng).");
    case TextRecognitionError::invalidImage:
        return QStringLiteral("Couldn't read text from this capture.");
    case TextRecognitionError::cancelled:
        return QStringLiteral("Text recognition was cancelled.");
    }
    // Reached only by a value outside the enumerators; it gets the same sentence as invalidImage.
    return QStringLiteral("Couldn't read text from this capture.");
}

std::shared_ptr<TextRecognizer> makeTextRecognizer()
{
    return std::make_shared<TesseractTextRecognizer>();
}

} // namespace kestrelink::platform
