#pragma once

#include <QString>

namespace kestrelink {

// The one failure vocabulary of voice capture and transcription.
enum class DictationError {
    microphonePermissionDenied,
    speechRecognitionPermissionDenied,
    recordingFailed,
    noAudioCaptured,
    recordingTooLarge,
    onDeviceRecognitionUnavailable,
    // No input device, or the default input only hears an output.
    noMicrophone,
};

// The fixed user-facing sentence of each case.
QString errorDescription(DictationError error);

} // namespace kestrelink
