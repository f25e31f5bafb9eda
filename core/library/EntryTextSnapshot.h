#pragma once

#include "core/library/LibraryEntry.h"
#include "core/library/LibraryIndex.h"
#include "core/library/LibraryIndexFile.h"

#include <QString>

#include <expected>
#include <optional>

namespace kestrelink {

// The text of one entry as it stood when asked, to be read on any thread: its stored text, or
// the entry itself while it is not written yet.
class EntryTextSnapshot {
public:
    EntryTextSnapshot() = default;
    explicit EntryTextSnapshot(StoredEntryText text) : m_text(std::move(text)) {}
    explicit EntryTextSnapshot(LibraryEntry entry) : m_entry(std::move(entry)) {}

    bool isNull() const { return m_text.isNull() && !m_entry; }
    std::expected<LibraryEntry, QString> entry() const;
    // Hands the entry's transcript and notes to `visit` and gives its answer.
    std::expected<bool, QString> visitSearchTexts(const EntrySearchVisit& visit) const;

private:
    StoredEntryText m_text;
    std::optional<LibraryEntry> m_entry;
};

} // namespace kestrelink
