#pragma once

#include <QString>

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

} // namespace kestrelink::platform
