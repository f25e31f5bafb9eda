#pragma once

#include "core/library/LibraryEntry.h"
#include "core/library/LibraryEntrySummary.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace kestrelink {

// What the library window knows of the meeting coordinator when it decides what may be done.
// Without a coordinator (`available` false) nothing can be recorded or transcribed.
struct MeetingActivity {
    bool available = false;
    std::optional<QUuid> recordingID;
    std::optional<QUuid> processingID;
    bool isStarting = false;
};

// The mark at the start of a row's status line and the colour it is drawn in.
enum class EntryStatusMark { failed, transcribing, ready, waveform, recordingLive, pausedLive };

struct EntryStatusMarkStyle {
    enum class Tint { orange, red, cyan, grey };
    QString symbol;
    Tint tint;
};

EntryStatusMarkStyle statusMarkStyle(EntryStatusMark mark);
// The mark of an entry that is not the meeting being recorded.
EntryStatusMark statusMark(LibraryEntry::Status status);

// "Recording · 07:05", or "Paused · 07:05" with the total held while paused.
QString liveMarkText(bool paused, double elapsedSeconds);

// The button at the right of the section bar.
struct PrimaryAction {
    QString title;
    QString symbol;
    bool enabled = false;
    // True: the button starts a dictation. False: it opens the record-a-meeting popover.
    bool startsDictation = false;
};
PrimaryAction primaryAction(const QString& section, const MeetingActivity& meeting);

// The context menu of one row.
struct EntryRowMenu {
    // "Retry transcription", "Transcribe dictation" or "Transcribe meeting"; none when the
    // entry has nothing to transcribe.
    std::optional<QString> transcribeTitle;
    bool transcribeEnabled = false;
    // Why the transcription is disabled, where it only waits.
    std::optional<QString> transcribeRefusal;
    bool trashEnabled = false;
    // Why "Move to Trash" is disabled, where the user can do something about it.
    std::optional<QString> trashRefusal;
};
// `storageError`: the store's refusal to write (another instance holds the library, or its
// index could not be saved), which keeps every entry where it is. `waiting`: why the entry
// cannot be read now (library.json is read again or cannot be read); its items wait, disabled.
EntryRowMenu entryRowMenu(const LibraryEntrySummary& entry, bool hasAudio, const MeetingActivity& meeting,
                          const std::optional<QString>& storageError = std::nullopt,
                          const std::optional<QString>& waiting = std::nullopt);
// The title of the action that transcribes `entry`: "Retry transcription" after a failure,
// else "Transcribe dictation" or "Transcribe meeting".
QString transcribeTitle(const LibraryEntrySummary& entry);

// Whether `entry` (as the store holds it now) may go to the Trash: never while it is being
// recorded or processed, so that no recorder writes into a folder the Trash already holds.
// Busy means the meeting coordinator names it, or it is a dictation still recording or being
// transcribed (the dictation controller holds it). A status alone proves nothing for other
// entries: a meeting waiting behind another transcription is picked up only if still listed.
bool canMoveToTrash(const LibraryEntrySummary& entry, const MeetingActivity& meeting);

// The line under the magnifying glass of an empty list.
QString emptyListText(const QString& search, const QString& section);

} // namespace kestrelink
