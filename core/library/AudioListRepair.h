#pragma once

#include "core/library/LibraryEntry.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace kestrelink {

class LibraryStore;

// Meetings and dictations saved with no audio listed although their folders hold the
// recording's files: a stop that the program's end finished a second time, with no files to
// name, wrote such entries. Lists those files again. A recording that failed to start lists no
// audio on purpose and is left as it is.
namespace AudioListRepair {

struct Candidate {
    LibraryEntry::Kind kind = LibraryEntry::Kind::meeting;
    QString folder;
};
// The entries that may need it: read from the store's list alone.
QHash<QUuid, Candidate> candidates(const LibraryStore& store);
// The files of each folder that hold sound, in the order a recording of its kind lists them;
// folders with none are left out. Reads the files: off the interface thread.
QHash<QUuid, QStringList> filesHoldingSound(const QHash<QUuid, Candidate>& candidates);
// Lists `found` for each entry that still lists no audio; the index is written without waiting.
// Returns the ids listed again.
QList<QUuid> relist(LibraryStore& store, const QHash<QUuid, QStringList>& found);

// All of it, at the program's start: the files are read on a worker and the entries changed on
// the interface thread once they are. Returns at once.
void repairInBackground(LibraryStore& store);

} // namespace AudioListRepair

} // namespace kestrelink
