#pragma once

#include <QHash>
#include <QString>

namespace kestrelink {

// Every user-facing text that would otherwise name another desktop's engines, settings
// panes or hardware, kept in one place so that wording stays consistent across features.
// Stored identifiers (such as the raw value "apple-on-device") are not texts of this table:
// settings and files keep them unchanged.
namespace PlatformTexts {

// The on-device engines: the provider's name and the transcription model's name and detail.
QString onDeviceProviderName();
QString onDeviceModelName();
QString onDeviceTranscriptionName();
QString onDeviceTranscriptionDetail();
// The on-device text model while it is busy with another request.
QString onDeviceBusy();

// The on-device text model: why it cannot run, and its failures that point at the system.
QString onDeviceModelNotOnSystem();
QString onDeviceModelDeviceNotEligible();
QString onDeviceModelNotEnabled();
QString onDeviceModelNotReady();
QString onDeviceModelUnsupportedModel();
QString onDeviceModelAssetsUnavailable();

// Dictation failures that point the user at a system setting or the on-device engine.
QString microphonePermissionDenied();
QString speechRecognitionPermissionDenied();
QString onDeviceRecognitionUnavailable();
// A dictation whose text could not be pasted: the window refused synthetic keys or closed,
// and the text waits on the clipboard.
QString dictationCopiedToClipboard();

// Asking about the screen outside an X11 session, where no region picker can run.
QString screenCaptureNeedsX11Session();
// The General page's permission row once this session lets the program capture and insert
// text: what "Open Settings…" says then, since no setting is left to change.
QString accessibilityAllowedInThisSession();

// The name the program gives the logo key in shortcuts (Qt calls it Meta).
QString superKeyName();
// The other modifiers' names in shortcuts.
QString controlKeyName();
QString altKeyName();
QString shiftKeyName();
// The names shortcuts give the keys that are not written as the character they type: Return,
// Tab, Space, Backspace, Escape, the arrows, the editing and navigation keys, the keypad, the
// sound keys and the Japanese keys, by stored key code.
const QHash<quint32, QString>& namedKeyNames();
// A shortcut refused for want of a modifier: the modifiers that make one.
QString shortcutNeedsModifier();

// The microphone check: its troubleshooting advice and its note on where the audio stays.
QString microphoneCheckTroubleshooting();
QString microphoneCheckPrivacyNote();

// The assistant panel's result actions, titled with their keyboard shortcuts.
QString assistantRegenerateTitle();
QString assistantCopyTitle();
QString assistantInsertTitle();

// The recordings library: a second process on the same library folder opens it read-only.
QString libraryOpenInAnotherWindow();

// Cloud library backup: the session kept in the keyring, and audio missing on this computer.
QString cloudSessionNotSaved();
QString cloudSessionNotRemoved();
QString cloudBackupAudioMissing();
// The Cloud Library page: the service's address, which the user enters (there is no built-in
// service), and the lines that speak of this computer and another one.
QString cloudServiceAddressTitle();
QString cloudServiceAddressPlaceholder();
QString cloudServiceAddressRefused();
QString cloudAutomaticBackupExplanation();
QString cloudRestoreExplanation();
QString cloudLibraryFootnote();

// The library's record-a-meeting popover: what recording system audio means here, and where
// recordings are kept.
QString meetingSystemAudioNote();
// The same note with the microphone alone: no access to ask for, only what is recorded.
QString meetingMicrophoneOnlyNote();
QString savedOnThisComputer();

// The library's entry detail: system audio that could not be captured and where to look,
// where speech is recognised, and where a running recording is kept.
QString systemAudioPermissionText();
QString openSoundSettings();
QString speechRecognitionRunsHere();
QString recordingSavedHere();

// The desktop's password store (Secret Service) as the API-key store meets it.
QString keyringLocked();
QString keyringUnavailable();

// Live captions of a dictation: no speech model for the language, a model that cannot be
// loaded, a recognizer that does not start.
QString liveCaptionsNeedSpeechModel();
QString liveCaptionsSpeechModelBroken();
QString liveCaptionsRecognizerFailed();

// The settings pages: the button that opens the desktop's settings, the key store's refusal,
// where on-device work and the API keys stay, and the recording bar's placement.
QString openSettingsButton();
QString keyringSaveFailed();
// A Save or Remove whose unlock prompt was dismissed, and the empty field of a key that is
// stored but locked away.
QString keyringLockedSaveFailed();
QString keyringLockedRemoveFailed();
QString keyringLockedKeyPlaceholder();
// Under the on-device provider's status: what it does, or would do where it exists.
QString onDeviceProviderDetail(bool available);
QString providerKeysFooter();
QString dictationCleanedUpOnDevice(const QString& styleName);
QString recordingBarFooter();

// The guided setup and the readiness page: the on-device choices, where keys stay, where the
// program lives, the speech-recognition help and what the desktop controls.
// The provider stage offers the on-device model only where this computer has one.
QString setupProviderSubtitle(bool onDeviceModelAvailable);
QString setupOnDeviceProviderReady();
QString setupOnDeviceTranscriptionNote();
QString setupProviderKeysNote();
QString setupFindInTray();
QString speechRecognitionHelpButton();
QString readinessScreenAudioDetail();
QString readinessSpeechDetail();

// No microphone to record from (none at all, or the default input is only what an output
// plays), for dictation and meetings alike.
QString noMicrophone();

// Meeting recording: the microphone refused, no sound output to record, and a sound server
// that refuses to record what the computer plays.
QString meetingMicrophoneDenied();
QString systemAudioNoOutput();
QString systemAudioAccessDenied();

// Meeting detection: what it needs, the reminder of automatic recording, and the status of a
// desktop whose notifications cannot carry an offer.
QString meetingDetectionRequirement();
QString meetingAutomaticRecordingNote();
QString meetingNotificationsNotEnabled();
// Asked to enable them, no notification service answered the test notification.
QString meetingNotificationsNoService();

// The recording theme picker: where the floating themes show, and what live words are.
QString recordingPreviewFloatingCaption();
QString recordingLiveWordsNote();
// The live theme chosen where no speech model serves the user's language.
QString recordingLiveWordsNeedSpeechModel();

// The meeting chat's footer: the keys that send and break the line.
QString chatComposerKeys();

} // namespace PlatformTexts

} // namespace kestrelink
