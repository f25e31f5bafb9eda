#pragma once

#include "core/common/OptionalText.h"
#include "core/library/LibraryEntry.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <optional>

namespace kestrelink {

// What the library keeps in memory of one entry for as long as the program runs: its small
// members, and of its large parts (transcript, notes, chat, transcription plan) only what the
// list, the sidebar and the program's rules look at. The parts themselves are read from the
// index when an entry is opened (LibraryStore::entry).
struct LibraryEntrySummary {
    using Kind = LibraryEntry::Kind;
    using Status = LibraryEntry::Status;

    // The store keeps a summary of every entry for the program's life, and the list one more:
    // the members are laid out without gaps between them, and the optional texts, which most
    // entries leave without a value, take a pointer's room each (OptionalText).
    QUuid id;
    Kind kind = Kind::dictation;
    Status status = Status::ready;
    QString title;
    double date = 0;
    double duration = 0;
    OptionalText error;
    QStringList audioFiles;
    qint64 completedChunks = 0;
    OptionalText transcriptionModel;
    OptionalText meetingContext;
    OptionalText sourceApp;
    OptionalText noteTemplate;
    OptionalText generatedTitle;
    // The title the transcript gives an entry that has no other (see displayTitle); none
    // where another title stands first or the transcript has no words.
    OptionalText transcriptTitle;

    bool hasTranscript = false;
    // The transcript holds words besides its time markers.
    bool hasTranscriptWords = false;
    bool hasNotes = false;
    bool hasProposedNotes = false;
    // Which change of the entry this is, in this run: the store numbers every change it takes
    // in, so that whoever worked something out from an entry's content knows when it is stale.
    quint64 revision = 0;

    LibraryEntrySummary() = default;
    // Implicit: every rule written for the list takes an entry as it is too.
    LibraryEntrySummary(const LibraryEntry& entry);

    bool operator==(const LibraryEntrySummary&) const = default;

    // Whether the title shown comes from the transcript, as it does for an entry that has no
    // title of its own, no meeting context and no generated title, and is not a meeting.
    static bool titleComesFromTranscript(Kind kind, const QString& title, const std::optional<QString>& meetingContext,
                                         const std::optional<QString>& generatedTitle);
    // The title a transcript gives (its first sentence, at most twelve words, without time
    // markers).
    static QString titleFromTranscript(const QString& transcript);
    // Whether a transcript holds words besides its time markers; `truncated` says that
    // `transcript` is only the start of it, and then the answer may be none (look at it all).
    static std::optional<bool> hasWordsBesideTimeMarkers(QStringView transcript, bool truncated = false);
};

} // namespace kestrelink

Q_DECLARE_METATYPE(kestrelink::LibraryEntrySummary)
// Moved as bytes when the list grows: it holds only implicitly shared Qt values and optional
// texts (one shared pointer each).
Q_DECLARE_TYPEINFO(kestrelink::LibraryEntrySummary, Q_RELOCATABLE_TYPE);
