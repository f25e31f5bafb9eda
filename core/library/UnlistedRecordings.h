#pragma once

#include "core/library/LibraryEntry.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>

namespace kestrelink {

// Recordings on disk that the index does not list: a process killed after the recorder had
// made an entry's folder and before the entry reached the index (a dictation lists its entry
// once it records; a meeting's Start does not wait for its index write). Only folders named by
// an id in the library's own spelling are looked at, and only those holding nothing but what a
// recording makes there: "dictation.m4a" alone, or "microphone.m4a" with or without
// "system.caf". Everything else in the library folder is the user's and stays as it is.
//
// Besides, an entry that was moved to the Trash and put back from there: its folder holds
// "entry.json", the whole entry as it was when it went.
namespace UnlistedRecordings {

// The folder's file names a dictation and a meeting record into.
inline const QString dictationFileName = QStringLiteral("dictation.m4a");
// The entry written into its folder as it goes to the Trash.
inline const QString entryFileName = QStringLiteral("entry.json");

// Looks into `libraryDirectory` for such folders whose id `isListed` does not know. One that
// holds sound the player can play becomes an interrupted recording of its kind, its length
// read from its audio, listing only the files it holds; returned oldest first. One that holds
// none (an empty folder, or headers written before the first sound) is removed. A folder
// holding "entry.json" of its own id becomes that entry again, listing those of its audio files
// that the folder holds, its members this build does not know put in `unknownKeys`; one whose
// "entry.json" cannot be read stays as it is. Reads every unlisted folder's files: for the
// start of the store, before the interface shows.
QList<LibraryEntry> adopt(const QString& libraryDirectory, const std::function<bool(const QUuid&)>& isListed,
                          QHash<QUuid, QJsonObject>* unknownKeys = nullptr);

} // namespace UnlistedRecordings

} // namespace kestrelink
