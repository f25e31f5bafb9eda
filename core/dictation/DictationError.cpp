/*
 * Maps each dictation failure to one fixed sentence, taking some from PlatformTexts and keeping
 * the others here.
 */
#include "core/dictation/DictationError.h"

#include "core/common/PlatformTexts.h"

namespace kestrelink {

QString errorDescription(DictationError error)
{
    switch (error) {
    case DictationError::microphonePermissionDenied:
        return PlatformTexts::microphonePermissionDenied();
    case DictationError::noMicrophone:
        return PlatformTexts::noMicrophone();
    case DictationError::speechRecognitionPermissionDenied:
        return PlatformTexts::speechRecognitionPermissionDenied();
    case DictationError::recordingFailed:
        return QStringLiteral("Could not start microphone recording.");
    // DictationHud::isNoSpeechFailure compares a state's message with this exact text, so an error
    // state has to carry the sentence unchanged to be shown as missing speech instead of a general
    // failure.
    case DictationError::noAudioCaptured:
        return QStringLiteral("No speech was detected.");
    case DictationError::recordingTooLarge:
        return QStringLiteral("Recording is too long to transcribe (over 24 MB).");
    case DictationError::onDeviceRecognitionUnavailable:
        return PlatformTexts::onDeviceRecognitionUnavailable();
    }
    return {};
}

} // namespace kestrelink
