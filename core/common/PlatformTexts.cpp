#include "core/common/PlatformTexts.h"

namespace kestrelink::PlatformTexts {

QString onDeviceProviderName() { return QStringLiteral("On-Device"); }
QString onDeviceModelName() { return QStringLiteral("On-Device Model"); }
QString onDeviceTranscriptionName() { return QStringLiteral("On-Device (Local)"); }
QString onDeviceTranscriptionDetail()
{
    return QStringLiteral("Private and offline; speed varies by computer and language");
}
QString onDeviceBusy() { return QStringLiteral("On-Device is busy. Wait a moment and try again."); }

QString onDeviceModelNotOnSystem()
{
    return QStringLiteral("No on-device text model is available on this system.");
}
QString onDeviceModelDeviceNotEligible()
{
    return QStringLiteral("This computer cannot run the on-device text model.");
}
QString onDeviceModelNotEnabled() { return QStringLiteral("Turn on the on-device text model in Settings."); }
QString onDeviceModelNotReady()
{
    return QStringLiteral("The on-device text model is still downloading or preparing");
}
QString onDeviceModelUnsupportedModel()
{
    return QStringLiteral("The selected on-device model is not supported.");
}
QString onDeviceModelAssetsUnavailable()
{
    return QStringLiteral("The on-device text model is not ready. Check Settings and try again.");
}

QString microphonePermissionDenied()
{
    return QStringLiteral("Enable the microphone in Settings → Privacy → Microphone.");
}
QString speechRecognitionPermissionDenied()
{
    return QStringLiteral("Enable Speech Recognition in Settings → Privacy → Speech Recognition.");
}
QString onDeviceRecognitionUnavailable()
{
    return QStringLiteral("On-Device transcription is unavailable for your current language. "
                          "Choose a cloud transcription model in Settings.");
}

QString screenCaptureNeedsX11Session()
{
    return QStringLiteral("Screen capture needs an X11 session.");
}

// Microphone check.
QString microphoneCheckTroubleshooting()
{
    return QStringLiteral("Check that your microphone is connected and not muted. Choose the correct "
                          "input in Sound settings, check its input volume, then stop and restart this test.");
}
QString microphoneCheckPrivacyNote()
{
    return QStringLiteral("The microphone check stays on this computer. Its temporary audio is "
                          "discarded when you stop or leave this screen.");
}

QString assistantRegenerateTitle() { return QStringLiteral("Regenerate Ctrl+R"); }
QString assistantCopyTitle() { return QStringLiteral("Copy Ctrl+Shift+C"); }
QString assistantInsertTitle() { return QStringLiteral("Insert Ctrl+Return"); }

QString libraryOpenInAnotherWindow()
{
    return QStringLiteral("The library is open in another Kestrelink window.");
}

// Cloud library backup.
QString cloudSessionNotSaved()
{
    return QStringLiteral("Could not save cloud sign-in securely in the keyring.");
}
QString cloudSessionNotRemoved()
{
    return QStringLiteral("Could not remove cloud sign-in from the keyring. Please retry.");
}
QString cloudBackupAudioMissing()
{
    return QStringLiteral("Audio is missing on this computer. Retrying backup cannot replace the missing file.");
}

QString meetingSystemAudioNote()
{
    return QStringLiteral("Your computer’s sound output is recorded along with your mic.");
}
QString savedOnThisComputer() { return QStringLiteral("Saved on this computer."); }

// API keys in the keyring.
QString keyringLocked() { return QStringLiteral("Your keyring is locked. Unlock it to use your API key."); }
QString keyringUnavailable()
{
    return QStringLiteral("No keyring service is running. Install and start a Secret Service provider "
                          "such as GNOME Keyring or KWallet.");
}

// Live captions of a dictation.
QString liveCaptionsNeedSpeechModel()
{
    return QStringLiteral("Install a speech model for your language to see live words.");
}
QString liveCaptionsSpeechModelBroken()
{
    return QStringLiteral("Reinstall the speech model for your language to see live words. Your "
                          "recording is still being saved.");
}
QString liveCaptionsRecognizerFailed()
{
    return QStringLiteral("The speech recognizer could not start. Your recording is still being saved.");
}

} // namespace kestrelink::PlatformTexts
