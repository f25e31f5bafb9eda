#include "core/dictation/DictationError.h"

namespace kestrelink {

QString errorDescription(DictationError error)
{
    switch (error) {
    case DictationError::microphonePermissionDenied:
        return QStringLiteral("Enable the microphone in System Settings → Privacy & Security → Microphone.");
    case DictationError::speechRecognitionPermissionDenied:
        return QStringLiteral("Enable Speech Recognition in System Settings → Privacy & Security → Speech Recognition.");
    case DictationError::recordingFailed:
        return QStringLiteral("Could not start microphone recording.");
    case DictationError::noAudioCaptured:
        return QStringLiteral("No speech was detected.");
    case DictationError::recordingTooLarge:
        return QStringLiteral("Recording is too long to transcribe (over 24 MB).");
    case DictationError::onDeviceRecognitionUnavailable:
        return QStringLiteral("Apple On-Device transcription is unavailable for your current language. Choose a cloud transcription model in Settings.");
    }
    return {};
}

} // namespace kestrelink
