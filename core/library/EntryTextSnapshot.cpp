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

std::expected<EntrySearchTexts, QString> EntryTextSnapshot::searchTexts() const
{
    if (m_entry)
        return EntrySearchTexts{m_entry->transcript, m_entry->notes};
    const auto text = m_text.read();
    if (!text)
        return std::unexpected(text.error());
    return LibraryIndex::searchTextsFromJson(*text);
}

} // namespace kestrelink
