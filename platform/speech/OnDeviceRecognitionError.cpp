/*
 * Maps each reason an on-device recognition gave no text to a readable message and, where there is
 * one, to a dictation failure. The two functions are separate switches over the same enum, so a
 * new reason needs a case in both.
 */
#include "platform/speech/OnDeviceRecognitionError.h"

namespace kestrelink::platform {

QString errorDescription(OnDeviceRecognitionError error)
{
    switch (error) {
    case OnDeviceRecognitionError::unavailable:
        return kestrelink::errorDescription(DictationError::onDeviceRecognitionUnavailable);
    case OnDeviceRecognitionError::unreadableAudio:
        return QStringLiteral("The recording could not be read for transcription.");
    case OnDeviceRecognitionError::recognizerFailed:
        return QStringLiteral("On-device speech recognition could not start.");
    case OnDeviceRecognitionError::cancelled:
        return QStringLiteral("Transcription was cancelled.");
    }
    // Reached only with a value outside the enumerators; the result is then a null string.
    return {};
}

std::optional<DictationError> dictationError(OnDeviceRecognitionError error)
{
    switch (error) {
    case OnDeviceRecognitionError::unavailable:
        return DictationError::onDeviceRecognitionUnavailable;
    case OnDeviceRecognitionError::recognizerFailed:
        return DictationError::recordingFailed;
    case OnDeviceRecognitionError::unreadableAudio:
    case OnDeviceRecognitionError::cancelled:
        break;
    }
    return std::nullopt;
}

} // namespace kestrelink::platform
