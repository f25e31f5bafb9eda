#pragma once

#include "core/library/LibraryEntry.h"
#include "core/library/LibraryEntrySummary.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>
#include <functional>
#include <string_view>

namespace kestrelink {

// A text a search of the library looks into besides an entry's summary (its transcript or its
// notes): as UTF-8 read from the index, or as the entry in memory holds it. A view, valid only
// while the search is handed it.
struct EntrySearchText {
    std::string_view utf8;
    QStringView text;
    bool isUtf8 = false;

    static EntrySearchText fromUtf8(std::string_view utf8) { return {utf8, {}, true}; }
    static EntrySearchText fromText(QStringView text) { return {{}, text, false}; }
    bool isEmpty() const { return isUtf8 ? utf8.empty() : text.isEmpty(); }
};
// Decides on an entry's transcript and notes.
using EntrySearchVisit = std::function<bool(const EntrySearchText& transcript, const EntrySearchText& notes)>;

// The index file "library.json" as read: one JSON array of entries, in which one bad entry
// makes the whole list unreadable.
//
// A library of many years holds tens of megabytes of transcripts, and it is read at every
// start, so the reader works on the file's bytes without building a JSON document first. It
// accepts exactly what LibraryEntry::fromJson accepts entry by entry; a file it cannot read
// that way (one with an escape only the complete reader takes, or no valid JSON at all) goes
// to the complete reader, which reads it or names the fault.
struct LibraryIndex {
    QList<LibraryEntry> entries;
    // Per entry, in list order: the members this build does not know (mostly none).
    QList<QJsonObject> unknownKeys;
    // Per entry, in list order: its compact JSON text as the file holds it, to be written back
    // as long as the entry stays unchanged; null where the entry must be encoded afresh (the
    // file holds it in a form this build does not write, such as a member set to null).
    QList<QByteArray> entryTexts;
    // The file's bytes: `entryTexts` point into them, so they must outlive the texts.
    QByteArray text;

    static std::expected<LibraryIndex, QString> fromJson(QByteArray data);
    // The entry that the text of one element of the index holds, read as `fromJson` reads it
    // in the index; `text` has the reader's room behind its end (StoredEntryText::read).
    static std::expected<LibraryEntry, QString> entryFromJson(const QByteArray& text);
    // Of the same text only what a search looks into, handed to `visit` (whose answer this is).
    static std::expected<bool, QString> visitSearchTexts(const QByteArray& text, const EntrySearchVisit& visit);

    // The whole file, with the spare room the reader needs after its end, so that it is not
    // copied once more.
    static std::expected<QByteArray, QString> readFile(const QString& path);
};

// The index as the library store keeps it while the program runs: every entry checked as
// LibraryIndex reads it (the same file is refused with the same words), but of each entry only
// its summary and where its text lies, not its large parts.
struct LibraryIndexOutline {
    struct Entry {
        LibraryEntrySummary summary;
        // Where the entry's text lies in the bytes read (perhaps with white space between its
        // parts); -1 where it cannot be written back as it stands (see `decoded`).
        qint64 offset = -1;
        qint64 size = 0;
        // The entry itself, where its text cannot be written back as it stands and has to be
        // encoded afresh, with the members of it that this build does not know.
        std::optional<LibraryEntry> decoded;
        QJsonObject unknownKeys;
        // The text holds members that this build does not know.
        bool hasUnknownKeys = false;
        // What a crash may have left unfinished in the large parts: a transcription plan of
        // the first version in several parts, a chat answer still being written.
        bool hasFirstVersionPlan = false;
        bool hasRespondingMessage = false;
    };
    QList<Entry> entries;

    static std::expected<LibraryIndexOutline, QString> fromJson(QByteArray data);
};

} // namespace kestrelink
