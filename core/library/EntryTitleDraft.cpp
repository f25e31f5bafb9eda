#include "core/library/EntryTitleDraft.h"

#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryStore.h"

namespace kestrelink {

EntryTitleDraft::EntryTitleDraft(LibraryStore& store, Scheduler& scheduler, std::chrono::milliseconds pause)
    : m_store(store), m_committer(store, scheduler, pause)
{
}

QString EntryTitleDraft::shownText(const LibraryEntry& entry, const QTimeZone& zone) const
{
    return m_id == entry.id ? m_text : displayTitle(entry, zone);
}

EntryTitleDraft::Outcome EntryTitleDraft::edit(const QUuid& id, const QString& text)
{
    if (m_id && *m_id != id)
        end();
    // Set first: whoever hears the store's change already reads the draft.
    m_id = id;
    m_text = text;
    // Only the title: whatever else changes meanwhile, here or in another program, stays.
    if (m_committer.edit(id, EntryEdit::title(text)))
        return Outcome::kept;
    m_id.reset();
    m_text.clear();
    return Outcome::dropped;
}

void EntryTitleDraft::end()
{
    m_committer.flush();
    m_id.reset();
    m_text.clear();
}

} // namespace kestrelink
