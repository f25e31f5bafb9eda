/*
 * Answers from the entry held in memory when there is one; otherwise it reads the stored text on
 * each call and hands it to `LibraryIndex`. A failed read returns its error before `visit` is
 * called.
 */
#include "core/library/EntryTextSnapshot.h"

namespace kestrelink {

std::expected<LibraryEntry, QString> EntryTextSnapshot::entry() const
{
    if (m_entry)
        return *m_entry;
    const auto text = m_text.read();
    if (!text)
        return std::unexpected(text.error());
    return LibraryIndex::entryFromJson(*text);
}

std::expected<bool, QString> EntryTextSnapshot::visitSearchTexts(const EntrySearchVisit& visit) const
{
    if (m_entry)
        return visit(EntrySearchText::fromText(m_entry->transcript), EntrySearchText::fromText(m_entry->notes));
    const auto text = m_text.read();
    if (!text)
        return std::unexpected(text.error());
    return LibraryIndex::visitSearchTexts(*text, visit);
}

} // namespace kestrelink
