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
};

// The fixed user-facing sentence of each case.
QString errorDescription(DictationError error);

} // namespace kestrelink
