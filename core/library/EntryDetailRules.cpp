/*
 * Decides what the detail area of a library entry shows: its tabs, texts, status card and buttons,
 * and which of them are enabled. These are free functions that work from the arguments passed in
 * and keep nothing between calls, so the caller asks again when the entry or the activity changes.
 * Rules that must agree share a helper: canTranscribe() enables both the retry and the card's
 * transcribe button, and errorText() words the error for both the line and the card.
 */
#include "core/library/EntryDetailRules.h"

#include "core/ai/AIProvider.h"
#include "core/catalog/DictationModelCatalog.h"
#include "core/common/PlatformTexts.h"
#include "core/library/LibrarySection.h"
#include "core/meetings/ElapsedTime.h"

namespace kestrelink {

namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

// The entry's error as the user reads it.
QString errorText(const LibraryEntry& entry)
{
    // A permission error is shown in the platform's own wording, whatever text the entry stored.
    // An entry without an error gives an empty string.
    return isPermissionError(entry) ? PlatformTexts::systemAudioPermissionText() : entry.error.value_or(QString());
}

bool canTranscribe(const MeetingActivity& meeting)
{
    // One transcription runs at a time: while any entry is being processed, the buttons that start
    // another stay visible but disabled.
    return meeting.available && !meeting.processingID;
}

} // namespace

QStringList detailTabs(LibraryEntry::Kind kind, const EntryDetailParts& parts)
{
    // The transcript alone needs no tab bar, so tabs appear only for a meeting that also has notes
    // or chat. With chat alone the result is transcript, then chat.
    if (kind != Kind::meeting || (!parts.notes && !parts.chat))
        return {};
    QStringList tabs;
    if (parts.notes)
        tabs.append(EntryTab::notes);
    tabs.append(EntryTab::transcript);
    if (parts.chat)
        tabs.append(EntryTab::chat);
    return tabs;
}

EntryContent shownContent(const QString& tab, const EntryDetailParts& parts)
{
    // A tab counts only while its part is available. If the chat tab is selected and chat is not
    // offered, the transcript is shown, as it is for an unknown tab name.
    if (tab == EntryTab::notes && parts.notes)
        return EntryContent::notes;
    if (tab == EntryTab::chat && parts.chat)
        return EntryContent::chat;
    return EntryContent::transcript;
}

QString tabName(EntryContent content)
{
    switch (content) {
    case EntryContent::notes:
        return EntryTab::notes;
    case EntryContent::chat:
        return EntryTab::chat;
    case EntryContent::transcript:
        break;
    }
    return EntryTab::transcript;
}

bool showsStatusCard(const LibraryEntry& entry, EntryDetailState state)
{
    // The entry's own status is tested besides the given state, so an entry still recording gets
    // no card even if the state says otherwise.
    return state != EntryDetailState::content && state != EntryDetailState::recording && entry.status != Status::recording;
}

EmptyDetail emptyDetail(const QString& search, const QString& section, bool canImportAudio)
{
    // A lone space is a search too.
    if (!search.isEmpty())
        return {QStringLiteral("No matching recordings"),
                QStringLiteral("Try a different search to find a recording by title, transcript, or notes."), false};
    if (section == LibrarySection::dictations)
        return {QStringLiteral("Your voice, ready to write."),
                QStringLiteral("Place your cursor in a text field, start dictation, then speak. Your words will be "
                               "inserted and saved here."),
                false};
    // Every section other than dictations gets this text, but the import button is offered only in
    // the meetings section.
    return {QStringLiteral("Your meetings, all in one place."),
            QStringLiteral("Record a meeting or import audio to create a transcript, summary, and next steps."),
            section == LibrarySection::meetings && canImportAudio};
}

std::optional<LiveControls> liveControls(const std::optional<QUuid>& recordingID, bool paused, bool stopping,
                                         double elapsedSeconds, const QUuid& shownID)
{
    if (!recordingID)
        return std::nullopt;
    LiveControls controls;
    controls.paused = paused;
    controls.time = formatElapsed(elapsedSeconds);
    controls.stateText = paused ? QStringLiteral("Paused") : QStringLiteral("Recording");
    controls.pauseTitle = paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
    // While a stop is under way the controls stay visible but disabled, so pause or stop cannot be
    // pressed again.
    controls.controlsEnabled = !stopping;
    // The way back to the recording is offered only when a different entry is on display.
    controls.showsView = *recordingID != shownID;
    return controls;
}

bool isTitleEditable(const LibraryEntry& entry, const MeetingActivity& meeting)
{
    // Only the entry being processed is locked. With nothing in process the optional is empty and
    // equals no id, so every title can be edited.
    return meeting.processingID != entry.id;
}

bool offersExportAndCopy(const LibraryEntry& entry)
{
    return !entry.transcript.isEmpty() || !entry.notes.isEmpty() || !entry.personalNotes.value_or(QString()).isEmpty();
}

std::optional<QString> errorLine(const LibraryEntry& entry)
{
    if (!entry.error)
        return std::nullopt;
    return errorText(entry);
}

bool showsProcessingRow(const LibraryEntry& entry, const MeetingActivity& meeting)
{
    return meeting.processingID == entry.id;
}

TranscriptRetry transcriptRetry(const LibraryEntry& entry, bool hasAudio, const MeetingActivity& meeting)
{
    // A retry needs both a failure and audio to work on. If another entry is being processed, the
    // retry is still offered, but disabled.
    if (entry.status != Status::failed || !hasAudio)
        return {};
    return {true, canTranscribe(meeting)};
}

TranscriptPlaceholder transcriptPlaceholder(const LibraryEntry& entry, bool hasAudio)
{
    // Recording is tested before audio: an entry still recording that has no audio yet would
    // otherwise be told that its recording didn't start.
    if (entry.status == Status::recording)
        return {QStringLiteral("waveform"), QStringLiteral("Stay in the conversation."),
                PlatformTexts::recordingSavedHere()};
    if (hasAudio)
        return {QStringLiteral("text.alignleft"), QStringLiteral("Your recording is saved."),
                QStringLiteral("Create a transcript, then turn it into notes and next steps.")};
    return {QStringLiteral("text.alignleft"), QStringLiteral("Recording didn’t start."),
            QStringLiteral("Check the permissions above, then start a new recording.")};
}

QString providerNote(const QString& modelID)
{
    // The default model is the one whose note says that recognition runs here; every other model
    // gets the note about sending audio, with a general wording when its provider is unknown.
    if (modelID == DictationModelCatalog::defaultModelID())
        return PlatformTexts::speechRecognitionRunsHere();
    const std::optional<AIProvider> provider = DictationModelCatalog::provider(modelID);
    return QStringLiteral("Audio will be sent to ")
        + (provider ? displayName(*provider) : QStringLiteral("your selected provider"))
        + QStringLiteral(" for transcription.");
}

StatusCard statusCard(const LibraryEntry& entry, EntryDetailState state, const StatusCardInputs& inputs)
{
    using Action = StatusCardButton::Action;
    // Two states have their own branch, transcribing and audioSaved; any other is worded as a
    // recording without audio. The function therefore relies on showsStatusCard() having ruled out
    // content and recording, which would otherwise read as a recording that couldn't start.
    StatusCard card;
    card.variant = state;
    const bool dictation = entry.kind == Kind::dictation;

    if (state == EntryDetailState::transcribing) {
        card.symbol = QStringLiteral("waveform.circle");
        card.title = QStringLiteral("Creating your transcript");
        card.body = QStringLiteral("Your audio is saved. You can keep using the library while this finishes.");
        // The progress text belongs to the entry being processed. Another one in this state is
        // told that it is waiting.
        card.progressText = inputs.meeting.processingID == entry.id ? inputs.progress
                                                                    : QStringLiteral("Waiting to transcribe…");
        return card;
    }

    const bool audioSaved = state == EntryDetailState::audioSaved;
    // The order of these cases matters. A saved dictation gets the retry advice even when it has
    // an error, which goes to the card's separate error label further down; for other entries the
    // error itself becomes the body.
    if (audioSaved && dictation)
        card.body = QStringLiteral("This dictation didn’t finish. Listen to your saved recording below, then retry "
                                   "without speaking again. The recovered text will appear here for you to copy.");
    else if (entry.error)
        card.body = errorText(entry);
    else if (audioSaved)
        card.body = QStringLiteral("Turn your recording into a transcript, notes, and next steps.");
    else
        card.body = QStringLiteral("There’s no audio in this item. Start a new recording or import an audio file.");

    if (!audioSaved) {
        card.symbol = QStringLiteral("mic.slash");
        card.title = QStringLiteral("Recording couldn’t start");
        // A new recording can begin only when none is running or starting. The buttons are shown
        // either way, and this value just enables them.
        const bool idle = !inputs.meeting.recordingID && !inputs.meeting.isStarting;
        if (isPermissionError(entry)) {
            card.buttons = {{Action::openSoundSettings, PlatformTexts::openSoundSettings(), true, idle},
                            {Action::useMicrophoneOnly, QStringLiteral("Use microphone only"), false, idle}};
        } else {
            card.buttons = {{Action::recordAgain, QStringLiteral("Record again"), true, idle}};
        }
        return card;
    }

    card.symbol = QStringLiteral("waveform.circle");
    // A meeting that failed (interrupted, or its transcription did) is not ready for anything
    // but a retry: only its audio is certain.
    if (dictation)
        card.title = QStringLiteral("Your voice is safe.");
    else if (entry.status == Status::failed)
        card.title = QStringLiteral("Your recording is saved.");
    else
        card.title = QStringLiteral("Your recording is ready");
    if (dictation && entry.error)
        card.errorLabel = errorText(entry);
    card.providerNote = providerNote(inputs.dictationModel);
    // The transcribe button is always on a card with saved audio and is disabled while another
    // transcription runs. Changing the model stays enabled, since it does not wait for that.
    card.buttons = {{Action::transcribe, transcribeTitle(entry), true, canTranscribe(inputs.meeting)}};
    if (dictation && inputs.canChangeModel)
        card.buttons.append({Action::changeModel, QStringLiteral("Change model"), false, true});
    return card;
}

bool showsQuestionBox(const QString& section, const QString& tab, const std::optional<LibraryEntry>& entry,
                      const EntryDetailParts& parts)
{
    // The question box needs a transcript to ask about, so an entry with an empty one has none. It
    // is also left out on the chat tab and in the quick actions section.
    return parts.chat && section != LibrarySection::quickActions && tab != EntryTab::chat && entry
        && !entry->transcript.isEmpty();
}

QString questionPlaceholder(const QString& section)
{
    return section == LibrarySection::dictations ? QStringLiteral("Ask about this dictation…")
                                                 : QStringLiteral("Ask about this meeting…");
}

bool showsPlayer(const std::optional<LibraryEntry>& entry, bool hasAudio, bool hasFolder, const EntryDetailParts& parts)
{
    // The player is held back while the entry is still recording, and it needs both listed audio
    // and a folder to find it in.
    return parts.player && entry && entry->status != Status::recording && hasAudio && hasFolder;
}

QString suggestedExportName(const LibraryEntry& entry, const QTimeZone& zone)
{
    // A slash would split the name into a folder and a file, so "Q1/Q2 plan" becomes "Q1-Q2
    // plan.md". The title is copied first because replace() changes the string it is called on.
    return QString(displayTitle(entry, zone)).replace(QLatin1Char('/'), QLatin1Char('-')) + QStringLiteral(".md");
}

} // namespace kestrelink
