/*
 * Supplies the program's fixed wording as plain functions, so a caller asks for a text by its
 * purpose and never holds the literal itself. Nearly all of them return one constant; a few build
 * their sentence from another function here or from an argument, and two choose between sentences
 * by a flag the caller passes. None of them checks the state of the system: picking the text that
 * fits is the caller's task. The only shared state is the key-name table, built on first use and
 * constant afterwards. Nothing passes through tr(), so the wording is the same in every locale.
 */
#include "core/common/PlatformTexts.h"

namespace kestrelink::PlatformTexts {

// providerKeysFooter() builds its sentence from this name, so a rename reaches it by itself.
// onDeviceBusy(), onDeviceRecognitionUnavailable() and the transcription names spell it out and
// have to be edited by hand.
QString onDeviceProviderName() { return QStringLiteral("On-Device"); }
QString onDeviceModelName() { return QStringLiteral("On-Device Model"); }
QString onDeviceTranscriptionName() { return QStringLiteral("On-Device (Local)"); }
QString onDeviceTranscriptionDetail()
{
    return QStringLiteral("Private and offline; speed varies by computer and language");
}
QString onDeviceBusy() { return QStringLiteral("On-Device is busy. Wait a moment and try again."); }

// Of the six reasons from here on, only onDeviceModelNotEnabled() and
// onDeviceModelAssetsUnavailable() send the user to Settings; the others state a condition without
// offering a step. Keep that difference when rewording, so that nobody is sent to look for a
// switch that cannot help.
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

// The arrows spell a path through the settings. meetingMicrophoneDenied() repeats the same path in
// its own sentence, so the two change together.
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
// Covers both causes in one sentence, a closed window and refused keys, so it holds without the
// caller knowing which one happened. What the user can do comes first, the cause after it.
QString dictationCopiedToClipboard()
{
    return QStringLiteral("Copied to clipboard — paste it where you need it (the window you dictated into "
                          "closed or did not take the pasted keys).");
}

QString screenCaptureNeedsX11Session()
{
    return QStringLiteral("Screen capture needs an X11 session.");
}
QString accessibilityAllowedInThisSession()
{
    return QStringLiteral("This X11 session already lets Kestrelink capture and insert text. There is nothing to "
                          "change.");
}

// shortcutNeedsModifier() takes this name and the next one, so a new spelling shows up there at
// once. The assistant titles below write Ctrl and Shift into their literals and do not follow.
QString superKeyName() { return QStringLiteral("Super"); }
QString controlKeyName() { return QStringLiteral("Ctrl"); }
QString altKeyName() { return QStringLiteral("Alt"); }
QString shiftKeyName() { return QStringLiteral("Shift"); }

// The table is a function-local static: the lambda fills it on the first call, and C++ makes that
// initialisation run once even when threads race for it. The reference stays valid until the
// program's static objects are destroyed. A code without an entry is a normal case, which callers
// must expect when they look one up.
const QHash<quint32, QString>& namedKeyNames()
{
    static const QHash<quint32, QString> names = [] {
        // Holds a bare char pointer rather than a QString so that the array can be constexpr; the
        // strings are made only while the hash is filled.
        struct Entry {
            quint32 code;
            const char* name;
        };
        // The codes follow no rule that could replace the list: Keypad 7 is 89 but Keypad 8 is 91.
        // List each code once, since insert() lets a later entry overwrite an earlier one with the
        // same code.
        static constexpr Entry entries[] = {
            {36, "Return"},        {48, "Tab"},            {49, "Space"},          {51, "Backspace"},
            {53, "Escape"},        {123, "Left"},          {124, "Right"},         {125, "Down"},
            {126, "Up"},           {114, "Insert"},        {117, "Delete"},        {115, "Home"},
            {119, "End"},          {116, "Page Up"},       {121, "Page Down"},     {10, "<>"},
            {82, "Keypad 0"},      {83, "Keypad 1"},       {84, "Keypad 2"},       {85, "Keypad 3"},
            {86, "Keypad 4"},      {87, "Keypad 5"},       {88, "Keypad 6"},       {89, "Keypad 7"},
            {91, "Keypad 8"},      {92, "Keypad 9"},       {65, "Keypad Decimal"},       {67, "Keypad Multiply"},
            {69, "Keypad Plus"},      {75, "Keypad Divide"},       {76, "Keypad Enter"},   {78, "Keypad Minus"},
            {81, "Keypad Equals"},      {95, "Keypad Comma"},       {72, "Volume Up"},      {73, "Volume Down"},
            {74, "Mute"},          {93, "Yen"},            {94, "Ro"},             {102, "Eisu"},
            {104, "Kana"},
        };
        QHash<quint32, QString> table;
        // fromLatin1 reads one byte as one character, which suits these ASCII names. A name with a
        // character beyond Latin-1, such as an arrow, would need fromUtf8 here.
        for (const Entry& entry : entries)
            table.insert(entry.code, QString::fromLatin1(entry.name));
        return table;
    }();
    return names;
}

// Gives "Use Super or Ctrl". The two-argument arg() fills both places in one pass, so a percent
// sign inside a name is not taken for a placeholder.
QString shortcutNeedsModifier() { return QStringLiteral("Use %1 or %2").arg(superKeyName(), controlKeyName()); }

// Microphone check.
QString microphoneCheckTroubleshooting()
{
    return QStringLiteral("Check that your microphone is connected and not muted. Choose the correct "
                          "input in Sound settings, check its input volume, then stop and restart this test.");
}
// This is a promise about behaviour, not just a label: a check that sent its audio elsewhere, or
// kept it after the screen is left, would make the text untrue.
QString microphoneCheckPrivacyNote()
{
    return QStringLiteral("The microphone check stays on this computer. Its temporary audio is "
                          "discarded when you stop or leave this screen.");
}

// The key combinations in these three titles are plain text. Editing them changes no binding, and
// a changed binding has to be written here as well.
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
// Unlike cloudSessionNotRemoved(), which invites a retry, this text rules one out: a backup needs
// the local file as its source.
QString cloudBackupAudioMissing()
{
    return QStringLiteral("Audio is missing on this computer. Retrying backup cannot replace the missing file.");
}
QString cloudServiceAddressTitle() { return QStringLiteral("Service address"); }
// Only a sample of the expected form, on a domain reserved for examples; it must not be used as a
// default address.
QString cloudServiceAddressPlaceholder() { return QStringLiteral("https://cloud.example.com"); }
QString cloudServiceAddressRefused()
{
    return QStringLiteral("Enter the https:// address of a compatible cloud library service.");
}
// Together with cloudRestoreExplanation() this describes copying without loss: a local deletion
// does not reach the cloud, and a restore adds a copy instead of overwriting. A change to either
// behaviour needs new wording in both.
QString cloudAutomaticBackupExplanation()
{
    return QStringLiteral("Existing and new items are backed up automatically. Deleting an item on this computer "
                          "keeps its cloud copy.");
}
QString cloudRestoreExplanation()
{
    return QStringLiteral("Choose an item to download to this computer. Restoring an existing item creates a "
                          "separate copy.");
}
QString cloudLibraryFootnote()
{
    return QStringLiteral("Cloud Library backs up your files. To use them on another computer, sign in and "
                          "restore the items you need.");
}

QString meetingSystemAudioNote()
{
    return QStringLiteral("Your computer’s sound output is recorded along with your mic.");
}
QString meetingMicrophoneOnlyNote() { return QStringLiteral("Only your microphone is recorded."); }
QString savedOnThisComputer() { return QStringLiteral("Saved on this computer."); }

// Entry detail.
QString systemAudioPermissionText()
{
    return QStringLiteral("Kestrelink couldn’t access audio from your other apps. Check your sound "
                          "output in Sound Settings, or use your microphone only.");
}
QString openSoundSettings() { return QStringLiteral("Open Sound Settings"); }
QString speechRecognitionRunsHere() { return QStringLiteral("Speech recognition runs on this computer."); }
// The line break is part of the text, so whatever shows it needs room for two lines.
QString recordingSavedHere()
{
    return QStringLiteral("Audio is being saved on this computer.\nTranscription starts automatically when you stop.");
}

// API keys in the keyring.
QString keyringLocked() { return QStringLiteral("Your keyring is locked. Unlock it to use your API key."); }
// Kept apart from keyringLocked() because the remedy differs: a locked keyring only has to be
// unlocked, while here there is no service that could ask for the password.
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
// Says that the recording goes on, as liveCaptionsRecognizerFailed() does, because the user sees
// an error in the middle of a dictation and might otherwise start over.
QString liveCaptionsSpeechModelBroken()
{
    return QStringLiteral("Reinstall the speech model for your language to see live words. Your "
                          "recording is still being saved.");
}
QString liveCaptionsRecognizerFailed()
{
    return QStringLiteral("The speech recognizer could not start. Your recording is still being saved.");
}

// Settings pages.
QString openSettingsButton() { return QStringLiteral("Open Settings…"); }
QString keyringSaveFailed() { return QStringLiteral("Couldn't save to the keyring"); }
QString keyringLockedSaveFailed() { return QStringLiteral("Couldn't save to the keyring: it stayed locked"); }
QString keyringLockedRemoveFailed()
{
    return QStringLiteral("Couldn't remove the key: the keyring stayed locked");
}
// Tells the user that a key exists without showing any part of it, so the empty field is not
// mistaken for a missing key.
QString keyringLockedKeyPlaceholder() { return QStringLiteral("Key stored · keyring locked"); }
// The flag changes the mood of the sentence: "run" when the model is there, "would run" plus the
// advice to take a cloud provider when it is not.
QString onDeviceProviderDetail(bool available)
{
    if (available)
        return QStringLiteral("Rephrasing and AI dictation cleanup run entirely on this computer.");
    return QStringLiteral("With an on-device text model, rephrasing and AI dictation cleanup would run entirely on "
                          "this computer. Choose a cloud provider meanwhile.");
}
// The literal starts with a space because the provider's name is put directly before it:
// "On-Device keeps text on this computer."
QString providerKeysFooter()
{
    return onDeviceProviderName()
        + QStringLiteral(" keeps text on this computer. Cloud-provider keys are stored in your "
                         "desktop's keyring and are used only with the provider you select.");
}
// The style name is joined with + rather than arg(), so a percent sign in it stays as typed. The
// spaces around it come from the literals: "Formal" gives "grammar fixed, Formal style) on this
// computer".
QString dictationCleanedUpOnDevice(const QString& styleName)
{
    return QStringLiteral("Speak naturally — your transcript is cleaned up (fillers removed, grammar fixed, ")
        + styleName + QStringLiteral(" style) on this computer before it's inserted.");
}
QString recordingBarFooter()
{
    return QStringLiteral("Your theme is saved automatically. Notch docks to the top edge; the other "
                          "themes float below the top bar.");
}

// Guided setup and readiness.
QString setupProviderSubtitle(bool onDeviceModelAvailable)
{
    if (onDeviceModelAvailable)
        return QStringLiteral("Use the on-device model on this computer or connect your own provider.");
    return QStringLiteral("Connect your own provider. This computer has no on-device text model.");
}
QString setupOnDeviceProviderReady() { return QStringLiteral("On this computer · no API key"); }
QString setupOnDeviceTranscriptionNote()
{
    return QStringLiteral("Local recognition depends on your computer and language. The practice step will check it.");
}
QString setupProviderKeysNote()
{
    return QStringLiteral("Your first rewrite checks the actual connection. Your API keys stay in your desktop's keyring.");
}
QString setupFindInTray()
{
    return QStringLiteral("Find Kestrelink in your system tray. Setup & readiness in Settings lets you test again "
                          "whenever you need.");
}
QString speechRecognitionHelpButton() { return QStringLiteral("Speech recognition help"); }
QString readinessScreenAudioDetail()
{
    return QStringLiteral("Optional for screen questions and meeting audio from other apps. Your desktop session "
                          "controls this access.");
}
QString readinessSpeechDetail()
{
    return QStringLiteral("Used by local live captions and on-device transcription. Language and on-device "
                          "support are checked when you start.");
}

QString noMicrophone()
{
    return QStringLiteral("No microphone was found. Check that one is connected and chosen as the input "
                          "device in Sound Settings.");
}

// Meeting recording.
QString meetingMicrophoneDenied()
{
    return QStringLiteral("Allow microphone access in Settings → Privacy → Microphone.");
}
QString systemAudioNoOutput()
{
    return QStringLiteral("No sound output is available for system audio capture.");
}
QString systemAudioAccessDenied()
{
    return QStringLiteral("System audio access was denied. Allow Kestrelink to record from your sound "
                          "server, or record with system audio off.");
}

// Meeting detection.
QString meetingDetectionRequirement()
{
    return QStringLiteral("Detects microphone use in Zoom, Teams, Webex, and Slack. Browser meetings also require "
                          "an X11 session and a visible meeting window title. Detection stays on this computer. "
                          "Linked recordings stop and transcribe after the meeting app has no audio activity for "
                          "90 seconds.");
}
QString meetingAutomaticRecordingNote()
{
    return QStringLiteral("Keep Kestrelink running. It records your microphone and what your computer plays. Let "
                          "everyone know you’re recording. You can pause or stop from the recording indicator.");
}
// Ends in the same clause as meetingNotificationsNoService(): in both cases the offers inside the
// program still work, and only the reason differs.
QString meetingNotificationsNotEnabled()
{
    return QStringLiteral("Not enabled — in-app prompts remain available");
}
QString meetingNotificationsNoService()
{
    return QStringLiteral("No notification service answered — in-app prompts remain available");
}

// The recording theme picker.
QString recordingPreviewFloatingCaption() { return QStringLiteral("Floating at the top of the screen"); }
QString recordingLiveWordsNote()
{
    return QStringLiteral("Live words are provisional and run on this computer with on-device speech recognition. "
                          "Final text uses your selected transcription model. Click Finish to stop and insert; "
                          "× or Escape cancels.");
}

// Opens with the same sentence as liveCaptionsNeedSpeechModel() and adds a package to install;
// keep the shared sentence alike in both.
QString recordingLiveWordsNeedSpeechModel()
{
    return QStringLiteral("Install a speech model for your language to see live words. Debian's package "
                          "pocketsphinx-en-us provides the American English one.");
}

// Meeting chat.
QString chatComposerKeys() { return QStringLiteral("Return Send   Shift+Return New line"); }

} // namespace kestrelink::PlatformTexts
