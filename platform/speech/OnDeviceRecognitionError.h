#pragma once

#include "core/dictation/DictationError.h"

#include <QString>

#include <optional>

namespace kestrelink::platform {

// Why an on-device recognition gave no text.
enum class OnDeviceRecognitionError {
    // No speech model is installed for the language.
    unavailable,
    // The audio file cannot be opened or decoded.
    unreadableAudio,
    // The recognition engine could not be set up with the installed model.
    recognizerFailed,
    // The caller cancelled the recognition.
    cancelled,
};

QString errorDescription(OnDeviceRecognitionError error);

// The dictation failure a caller reports for a recognition that gave no text: no model is
// on-device recognition being unavailable, a model that cannot be loaded is no usable
// recognizer. An unreadable file and a cancel are not dictation failures: none.
std::optional<DictationError> dictationError(OnDeviceRecognitionError error);

} // namespace kestrelink::platform
