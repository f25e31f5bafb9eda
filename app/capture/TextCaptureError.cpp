/*
 * Turns a text capture error into a readable sentence, or empty text for unknown values.
 */
#include "app/capture/TextCaptureError.h"

namespace kestrelink {

QString textCaptureErrorDescription(TextCaptureError error)
{
    switch (error) {
    case TextCaptureError::keyboardEventCreationFailed:
        return QStringLiteral("Could not synthesize keyboard input.");
    }
    return {};
}

} // namespace kestrelink
