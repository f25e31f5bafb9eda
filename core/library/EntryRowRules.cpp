/*
 * Works out what the library's rows, main button, row menu and empty list show and allow. The
 * functions keep no state and decide from their arguments, so an answer holds only for the entry
 * and meeting activity passed in and has to be asked for again when either changes. The row menu
 * takes its transcription title and its Trash decision from the functions further down, so a
 * change to those changes the menu too.
 */
#include "core/library/EntryRowRules.h"

#include "core/library/LibrarySection.h"
#include "core/meetings/ElapsedTime.h"

namespace kestrelink {

EntryStatusMarkStyle statusMarkStyle(EntryStatusMark mark)
{
    using Tint = EntryStatusMarkStyle::Tint;
    switch (mark) {
    case EntryStatusMark::failed:
        return {QStringLiteral("exclamationmark.circle"), Tint::orange};
    case EntryStatusMark::transcribing:
        return {QStringLiteral("clock"), Tint::cyan};
    case EntryStatusMark::ready:
        return {QStringLiteral("checkmark.circle"), Tint::grey};
    case EntryStatusMark::waveform:
        return {QStringLiteral("waveform"), Tint::cyan};
    case EntryStatusMark::recordingLive:
        return {QStringLiteral("record.circle.fill"), Tint::red};
    case EntryStatusMark::pausedLive:
        return {QStringLiteral("pause.circle.fill"), Tint::orange};
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return {QStringLiteral("waveform"), Tint::cyan};
}

EntryStatusMark statusMark(LibraryEntry::Status status)
{
    switch (status) {
    case LibraryEntry::Status::failed:
        return EntryStatusMark::failed;
    case LibraryEntry::Status::transcribing:
        return EntryStatusMark::transcribing;
    case LibraryEntry::Status::ready:
        return EntryStatusMark::ready;
    // A recording status alone gives the plain waveform; the two live marks never come from here.
    case LibraryEntry::Status::recording:
    case LibraryEntry::Status::saved:
        return EntryStatusMark::waveform;
    }
    return EntryStatusMark::waveform;
}

QString liveMarkText(bool paused, double elapsedSeconds)
{
    return (paused ? QStringLiteral("Paused · ") : QStringLiteral("Recording · ")) + formatElapsed(elapsedSeconds);
}

PrimaryAction primaryAction(const QString& section, const MeetingActivity& meeting)
{
    PrimaryAction action;
    // For a dictation this is the whole condition: it stays enabled without a coordinator.
    action.enabled = !meeting.recordingID && !meeting.isStarting;
    if (section == LibrarySection::dictations) {
        action.title = QStringLiteral("Start dictation");
        action.symbol = QStringLiteral("mic");
        action.startsDictation = true;
        return action;
    }
    action.title = meeting.isStarting ? QStringLiteral("Starting…") : QStringLiteral("Record a meeting");
    action.symbol = QStringLiteral("plus");
    // Nothing can record a meeting without the coordinator.
    action.enabled = action.enabled && meeting.available;
    return action;
}

EntryRowMenu entryRowMenu(const LibraryEntrySummary& entry, bool hasAudio, const MeetingActivity& meeting,
                          const std::optional<QString>& storageError, const std::optional<QString>& waiting)
{
    using Status = LibraryEntry::Status;
    EntryRowMenu menu;
    if ((entry.status == Status::failed || entry.status == Status::saved) && hasAudio) {
        menu.transcribeTitle = transcribeTitle(entry);
        // A meeting in processing disables the item too, but only `waiting` supplies a reason to
        // show.
        menu.transcribeEnabled = meeting.available && !meeting.processingID && !waiting;
        menu.transcribeRefusal = waiting;
    }
    const bool idle = canMoveToTrash(entry, meeting);
    menu.trashEnabled = idle && !storageError;
    // A busy entry gets no reason, even when the store also refuses to write.
    if (idle)
        menu.trashRefusal = storageError;
    return menu;
}

QString transcribeTitle(const LibraryEntrySummary& entry)
{
    // Tested before the kind, so a failed dictation is also offered a retry.
    if (entry.status == LibraryEntry::Status::failed)
        return QStringLiteral("Retry transcription");
    if (entry.kind == LibraryEntry::Kind::dictation)
        return QStringLiteral("Transcribe dictation");
    return QStringLiteral("Transcribe meeting");
}

bool canMoveToTrash(const LibraryEntrySummary& entry, const MeetingActivity& meeting)
{
    // An empty optional equals no id, so an idle coordinator blocks nothing here.
    if (meeting.recordingID == entry.id || meeting.processingID == entry.id)
        return false;
    // With the status transcribing, a meeting the coordinator does not name may go, while a
    // dictation may not.
    return entry.kind != LibraryEntry::Kind::dictation
        || (entry.status != LibraryEntry::Status::recording && entry.status != LibraryEntry::Status::transcribing);
}

QString emptyListText(const QString& search, const QString& section)
{
    // The search comes first: an empty dictations section with a search text says "No matches".
    if (!search.isEmpty())
        return QStringLiteral("No matches");
    if (section == LibrarySection::dictations)
        return QStringLiteral("No dictations yet");
    return QStringLiteral("No meetings yet");
}

} // namespace kestrelink
