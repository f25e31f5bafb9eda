#pragma once

#include <QString>

namespace kestrelink {

// The one failure of text capture that has a sentence of its own.
enum class TextCaptureError {
    keyboardEventCreationFailed,
};

QString textCaptureErrorDescription(TextCaptureError error);

} // namespace kestrelink
