#pragma once

#include "core/library/EntryRowRules.h"
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryEntryText.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTimeZone>
#include <QUuid>

#include <optional>

namespace kestrelink {

// What the selected entry's detail shows, worked out without a screen: the header, the tabs
// and their content, the status card, the transcript's placeholder, the footer, and the names
// and texts of export and copy.

// The parts other features bring to the detail. A part that is missing is not offered: its
// tab, its box or its player is not shown.
struct EntryDetailParts {
    bool notes = false;
    bool chat = false;
    bool player = false;
};

enum class EntryContent { transcript, notes, chat };

// The tab bar of a meeting: "Notes", "Transcript", "Chat" in that order for the parts there
// are; none when the transcript would be alone, and none for dictations and rewrites.
QStringList detailTabs(LibraryEntry::Kind kind, const EntryDetailParts& parts);
// What `tab` shows. Any value other than an offered "Notes" or "Chat" shows the transcript.
EntryContent shownContent(const QString& tab, const EntryDetailParts& parts);
// The name of the tab that shows `content`.
QString tabName(EntryContent content);

// Under the header: the status card, or the tabs with their content.
bool showsStatusCard(const LibraryEntry& entry, EntryDetailState state);

// ---- no entry

struct EmptyDetail {
    QString title;
    QString text;
    bool showsImportAudio = false;
};
EmptyDetail emptyDetail(const QString& search, const QString& section, bool canImportAudio);

// ---- header

// The controls of the running recording, shown above whichever entry is shown.
struct LiveControls {
    bool paused = false;
    QString time;
    QString stateText;
    QString pauseTitle;
    // Pause, Resume and Stop wait while a stop runs.
    bool controlsEnabled = true;
    // The recording is another entry than the one shown.
    bool showsView = false;
};
std::optional<LiveControls> liveControls(const std::optional<QUuid>& recordingID, bool paused, bool stopping,
                                         double elapsedSeconds, const QUuid& shownID);

// The title cannot be edited while the coordinator processes the entry.
bool isTitleEditable(const LibraryEntry& entry, const MeetingActivity& meeting);
// "Export Markdown" and "Copy text" are offered once the entry holds any text.
bool offersExportAndCopy(const LibraryEntry& entry);

// ---- tabs

// The text of the line above the content: the entry's error, or the permission text when the
// error is a missing permission to capture system audio.
std::optional<QString> errorLine(const LibraryEntry& entry);
bool showsProcessingRow(const LibraryEntry& entry, const MeetingActivity& meeting);

struct TranscriptRetry {
    bool shown = false;
    bool enabled = false;
};
// "Retry transcription" under the transcript of a failed entry with saved audio: disabled
// while any entry is being processed.
TranscriptRetry transcriptRetry(const LibraryEntry& entry, bool hasAudio, const MeetingActivity& meeting);

struct TranscriptPlaceholder {
    QString symbol;
    QString title;
    QString body;
};
// What the transcript tab shows while there is no transcript.
TranscriptPlaceholder transcriptPlaceholder(const LibraryEntry& entry, bool hasAudio);

// ---- status card

struct StatusCardButton {
    enum class Action { openSoundSettings, useMicrophoneOnly, recordAgain, transcribe, changeModel };
    Action action;
    QString title;
    bool primary = false;
    bool enabled = true;
    friend bool operator==(const StatusCardButton&, const StatusCardButton&) = default;
};

struct StatusCard {
    EntryDetailState variant = EntryDetailState::noAudio;
    QString symbol;
    QString title;
    QString body;
    // A failed dictation's own error, beside its fixed body.
    std::optional<QString> errorLabel;
    // Where the audio goes for transcription.
    std::optional<QString> providerNote;
    // The recovery row or the transcription row.
    QList<StatusCardButton> buttons;
    // While transcribing: the coordinator's progress, or that this entry waits its turn.
    std::optional<QString> progressText;
};

struct StatusCardInputs {
    MeetingActivity meeting;
    // The coordinator's progress line.
    QString progress;
    // The selected transcription model's id.
    QString dictationModel;
    // The dictation settings page exists.
    bool canChangeModel = false;
};
// The card of an entry whose detail state is `noAudio`, `audioSaved` or `transcribing`.
StatusCard statusCard(const LibraryEntry& entry, EntryDetailState state, const StatusCardInputs& inputs);
// Where a transcription with `modelID` runs, in the words of the card.
QString providerNote(const QString& modelID);

// ---- footer

bool showsQuestionBox(const QString& section, const QString& tab, const std::optional<LibraryEntry>& entry,
                      const EntryDetailParts& parts);
QString questionPlaceholder(const QString& section);
// `hasFolder`: the store finds or makes the entry's folder.
bool showsPlayer(const std::optional<LibraryEntry>& entry, bool hasAudio, bool hasFolder, const EntryDetailParts& parts);

// ---- export and copy

// The file name the save dialog suggests: the shown title with each "/" made "-", then ".md".
QString suggestedExportName(const LibraryEntry& entry, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace kestrelink
