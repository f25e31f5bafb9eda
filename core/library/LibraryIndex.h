#pragma once

#include "core/library/LibraryEntry.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <expected>

namespace kestrelink {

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

    // The whole file, with the spare room the reader needs after its end, so that it is not
    // copied once more.
    static std::expected<QByteArray, QString> readFile(const QString& path);
};

} // namespace kestrelink
