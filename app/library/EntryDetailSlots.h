#pragma once

#include "core/library/LibraryEntry.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <expected>
#include <functional>
#include <memory>

class QObject;
class QTextDocument;
class QWidget;

namespace kestrelink {

class LibraryStore;
class LibraryViewState;
class ShellMeeting;

// The parts of an entry's detail that other features bring, handed in by the shell. A part
// left empty is not offered: no tab, no question box, no player.

// What the notes workspace of one entry is built with.
struct EntryNotesContext {
    // The entry as the detail has it read; the workspace follows its changes from there.
    LibraryEntry entry;
    LibraryStore* store = nullptr;
    // None while meeting recording is not available.
    ShellMeeting* meeting = nullptr;
    // The workspace's note actions and questions: asks the chat about this entry.
    std::function<void(const QString& instruction)> askAboutMeeting;
};

// What the chat view of one entry is built with.
struct EntryChatContext {
    QUuid entryID;
    // The view's draft is the window's question: `LibraryViewState::question` and
    // `setQuestion`, announced by `questionChanged`.
    LibraryViewState* state = nullptr;
    // Shows another meeting (a source of an answer).
    std::function<void(const QUuid& id)> openMeeting;
    // An answer was kept as the entry's proposed notes: shows the notes.
    std::function<void()> reviewNotes;
    // The opaque colour the view stands on.
    QColor surface;
};

// What the audio player of one entry is built with. The player is made anew for each entry.
struct EntryPlayerContext {
    LibraryEntry entry;
    LibraryStore* store = nullptr;
    // The entry's folder with each name of `audioFiles` appended, in that order, whether or not
    // the file exists.
    QStringList sources;
    // The seek channel, both ways: `requestedSeek` (announced by `requestedSeekChanged`) is a
    // position in seconds that the transcript's play-from buttons ask for; the player jumps
    // there, plays, and clears it. The player writes where it is to `setPlaybackPosition`;
    // the transcript marks the passage playing from it.
    LibraryViewState* state = nullptr;
};

struct EntryNotesSlot {
    // The notes workspace of an entry, made when its tab is first shown.
    std::function<QWidget*(const EntryNotesContext& context)> makeWorkspace;
    // The notes as "Copy text" puts them on the clipboard: the rendered document (regular,
    // not compact), whose plain text and, with its colours removed, HTML are copied.
    std::function<std::unique_ptr<QTextDocument>(const QString& markdown)> render;

    explicit operator bool() const { return bool(makeWorkspace); }
};

// The chat of the window, made once per window (its controller lives as long as `owner`).
struct EntryChatSlot {
    // The chat view of an entry, made when its tab is first shown.
    std::function<QWidget*(const EntryChatContext& context)> makeView;
    // Sends `question` about entry `entryID` alone; the reason when refused (an answer for the
    // entry still runs, the question is blank, the entry has no transcript, the library takes
    // no changes): nothing changed then.
    std::function<std::expected<void, QString>(const QString& question, const QUuid& entryID)> send;

    explicit operator bool() const { return makeView && send; }
};

struct EntryDetailSlots {
    EntryNotesSlot notes;
    std::function<EntryChatSlot(LibraryStore& store, QObject* owner)> makeChat;
    std::function<QWidget*(const EntryPlayerContext& context)> makePlayer;
};

} // namespace kestrelink
