// The texts that speak of this desktop: each names what is true here, and the ones that depend
// on what this computer has say only what it has.
#include "core/common/PlatformTexts.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace kestrelink;

namespace {

// Texts that vary with the computer are requested in both states, by passing true and false, so
// the two wordings are checked side by side.
TEST(PlatformTextsTest, TextsThatDependOnThisComputerSayOnlyWhatItHas)
{
    // One row pairs a text as produced now with its exact wording and, where a wrong claim is
    // likely, a phrase that must be absent.
    struct Case {
        // Describes the situation being tested, not the function called, and labels a failure in
        // the trace.
        const char* name;
        // Filled by calling the text function while the table is built, so the loop only compares
        // finished strings.
        QString text;
        QString expected;
        // What the text must not claim in that case.
        QString mustNotSay;
    };
    // The forbidden phrases are picked to separate near neighbours. With a model the card says
    // "cleanup run entirely on this computer"; without one it says "cleanup would run entirely",
    // so the phrase "cleanup run entirely" matches the first wording and not the second. When a
    // text is reworded, check that its phrase still tells the two states apart.
    const Case cases[] = {
        {"setup subtitle, on-device model present", PlatformTexts::setupProviderSubtitle(true),
         "Use the on-device model on this computer or connect your own provider.", {}},
        {"setup subtitle, no on-device model", PlatformTexts::setupProviderSubtitle(false),
         "Connect your own provider. This computer has no on-device text model.", "Use the on-device model"},
        {"on-device card, model present", PlatformTexts::onDeviceProviderDetail(true),
         "Rephrasing and AI dictation cleanup run entirely on this computer.", {}},
        {"on-device card, no model", PlatformTexts::onDeviceProviderDetail(false),
         "With an on-device text model, rephrasing and AI dictation cleanup would run entirely on this computer. "
         "Choose a cloud provider meanwhile.",
         "cleanup run entirely"},
        {"record popover, microphone only", PlatformTexts::meetingMicrophoneOnlyNote(),
         "Only your microphone is recorded.", "required"},
        {"accessibility granted in this session", PlatformTexts::accessibilityAllowedInThisSession(),
         "This X11 session already lets Kestrelink capture and insert text. There is nothing to change.",
         "Sign in"},
        {"logo key", PlatformTexts::superKeyName(), "Super", "Meta"},
        {"refused shortcut", PlatformTexts::shortcutNeedsModifier(), "Use Super or Ctrl", "⌘"},
        {"no notification service", PlatformTexts::meetingNotificationsNoService(),
         "No notification service answered — in-app prompts remain available", {}},
        // This desktop has no accessibility setting to grant: the window took no keys or closed.
        {"dictation not pasted", PlatformTexts::dictationCopiedToClipboard(),
         "Copied to clipboard — paste it where you need it (the window you dictated into closed or did not take "
         "the pasted keys).",
         "Accessibility"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison is exact, down to dashes and full stops, so a change of wording has to be
        // made here as well.
        EXPECT_EQ(c.text, c.expected);
        // Rows without a phrase must be skipped, because every string contains the empty string
        // and the check would fail for them. For the others this still matters after the exact
        // comparison: if a text and its expected wording are both changed to make the same false
        // claim, the phrase catches it. Case is ignored, so a claim is found at the start of a
        // sentence or in the middle.
        if (!c.mustNotSay.isEmpty())
            EXPECT_FALSE(c.text.contains(c.mustNotSay, Qt::CaseInsensitive));
    }
}

// No text of the table names another desktop's places, hardware or key names.
TEST(PlatformTextsTest, NoTextNamesAnotherDesktop)
{
    using namespace PlatformTexts;
    // The list is kept by hand, so a new text is covered only once its function is added here.
    // Functions with a bool argument appear once for true and once for false, since each value can
    // give a different sentence. The sample word "Clean" contains none of the foreign terms, so it
    // cannot cause a failure itself.
    QStringList all{
        onDeviceProviderName(), onDeviceModelName(), onDeviceTranscriptionName(), onDeviceTranscriptionDetail(),
        onDeviceBusy(), onDeviceModelNotOnSystem(), onDeviceModelDeviceNotEligible(), onDeviceModelNotEnabled(),
        onDeviceModelNotReady(), onDeviceModelUnsupportedModel(), onDeviceModelAssetsUnavailable(),
        microphonePermissionDenied(), speechRecognitionPermissionDenied(), onDeviceRecognitionUnavailable(),
        screenCaptureNeedsX11Session(), accessibilityAllowedInThisSession(), superKeyName(),
        microphoneCheckTroubleshooting(), microphoneCheckPrivacyNote(), assistantRegenerateTitle(),
        assistantCopyTitle(), assistantInsertTitle(), libraryOpenInAnotherWindow(), cloudSessionNotSaved(),
        cloudSessionNotRemoved(), cloudBackupAudioMissing(), cloudServiceAddressTitle(),
        cloudServiceAddressPlaceholder(), cloudServiceAddressRefused(), cloudAutomaticBackupExplanation(),
        cloudRestoreExplanation(), cloudLibraryFootnote(), meetingSystemAudioNote(), meetingMicrophoneOnlyNote(),
        savedOnThisComputer(), systemAudioPermissionText(), openSoundSettings(), speechRecognitionRunsHere(),
        recordingSavedHere(), keyringLocked(), keyringUnavailable(), liveCaptionsNeedSpeechModel(),
        liveCaptionsSpeechModelBroken(), liveCaptionsRecognizerFailed(), openSettingsButton(), keyringSaveFailed(),
        onDeviceProviderDetail(true), onDeviceProviderDetail(false), providerKeysFooter(),
        dictationCleanedUpOnDevice(QStringLiteral("Clean")), recordingBarFooter(), setupProviderSubtitle(true),
        setupProviderSubtitle(false), setupOnDeviceProviderReady(), setupOnDeviceTranscriptionNote(),
        setupProviderKeysNote(), setupFindInTray(), speechRecognitionHelpButton(), readinessScreenAudioDetail(),
        readinessSpeechDetail(), noMicrophone(), meetingMicrophoneDenied(), systemAudioNoOutput(), systemAudioAccessDenied(),
        meetingDetectionRequirement(), meetingAutomaticRecordingNote(), meetingNotificationsNotEnabled(),
        meetingNotificationsNoService(), recordingPreviewFloatingCaption(), recordingLiveWordsNote(),
        recordingLiveWordsNeedSpeechModel(), dictationCopiedToClipboard(), chatComposerKeys(), controlKeyName(),
        altKeyName(), shiftKeyName(), shortcutNeedsModifier()};
    // Adds the displayed key names from the table; its keys are not checked, only the values.
    all << namedKeyNames().values();
    for (const QString& text : all) {
        // The loop has no row names, so the text itself is put in the trace to show which one
        // failed.
        SCOPED_TRACE(text.toStdString());
        // An empty text would pass the search below without proving anything, so it is refused
        // first.
        EXPECT_FALSE(text.isEmpty());
        // Terms are matched as substrings and, unlike in the test above, with regard to case.
        // "Help" is therefore refused even inside a longer word, while "help" in a sentence
        // passes; likewise "Meta" is caught but "metadata" is not. Keep this in mind when adding a
        // term that is also the start of an ordinary capitalized word.
        for (const char* foreign : {"Mac", "System Settings", "Finder", "Dock", "Apple", "Meta", "⌘", "⌥", "⌃", "⇧", "↩",
                                    "⇥", "⌫", "⎋", "Help"})
            EXPECT_FALSE(text.contains(QString::fromUtf8(foreign))) << foreign;
    }
}

} // namespace
