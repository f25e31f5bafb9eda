#pragma once

#include "core/library/LibraryEntry.h"

#include <QString>

namespace kestrelink {

// The library window's sections and detail tabs are plain texts compared exactly, so that a
// value from anywhere (a stored state, a request) needs no conversion.
namespace LibrarySection {

inline const QString meetings = QStringLiteral("Meetings");
inline const QString dictations = QStringLiteral("Dictations");
inline const QString quickActions = QStringLiteral("Quick Actions");

// "Dictations" lists dictations and inserted rewrites; every other value lists meetings.
inline bool listsKind(const QString& section, LibraryEntry::Kind kind)
{
    if (section == dictations)
        return kind == LibraryEntry::Kind::dictation || kind == LibraryEntry::Kind::rewrite;
    return kind == LibraryEntry::Kind::meeting;
}

// The section that shows an entry of `kind`.
inline QString forKind(LibraryEntry::Kind kind)
{
    return kind == LibraryEntry::Kind::meeting ? meetings : dictations;
}

} // namespace LibrarySection

namespace EntryTab {

inline const QString notes = QStringLiteral("Notes");
inline const QString transcript = QStringLiteral("Transcript");
inline const QString chat = QStringLiteral("Chat");

} // namespace EntryTab

} // namespace kestrelink
