#pragma once

#include "core/library/LibraryIndex.h"
#include "core/library/LibraryIndexFile.h"

#include <QList>
#include <QString>

#include <expected>

namespace kestrelink {

// Where the entries of an id that the index lists more than once are kept, so that listing the
// id once loses nothing: "library.duplicates.json" beside the index, a JSON list that only
// grows. A copy already kept there is not added again.
//
// A file of that name that is not a list of entries (empty, no JSON, another value, unreadable)
// is left as it is, and the copies go to the next free name beside it
// ("library.duplicates-2.json", "-3" …), or grow the first of those that is a list; the log
// says where. Copies are told apart by their compact JSON text, hashed, so that an index whose
// every entry is listed twice is kept in time linear in its size.
//
// Holds no state and touches nothing of the store: safe on any thread.
namespace LibraryDuplicates {

// The file the copies go to while it is a list of entries.
inline const QString fileName = QStringLiteral("library.duplicates.json");

// Keeps the entries at `positions` of `outline`, the index read from `file`, beside the index
// in `directory`. Answers the file they are kept in, or why they could not be kept (`file` no
// longer the version they were found in, a copy that cannot be encoded, a failed write).
std::expected<QString, QString> keep(const QString& directory, const LibraryIndexOutline& outline,
                                     const LibraryIndexFile& file, const QList<qsizetype>& positions);

} // namespace LibraryDuplicates

} // namespace kestrelink
