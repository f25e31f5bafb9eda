/*
 * Keeps one entry current: store signals lead to ask(), and answered() stores the result and emits
 * changed() only if something differs.
 */
#include "core/library/LibraryEntryWatch.h"

#include "core/library/LibraryStore.h"

namespace kestrelink {

LibraryEntryWatch::LibraryEntryWatch(const LibraryStore& store, const QUuid& id, QObject* parent)
    : QObject(parent), m_store(store), m_id(id)
{
    const auto mine = [this](const QUuid& changed) {
        if (changed == m_id)
            ask();
    };
    connect(&store, &LibraryStore::entryUpdated, this, mine);
    connect(&store, &LibraryStore::entryAdded, this, mine);
    connect(&store, &LibraryStore::entryRemoved, this, mine);
    connect(&store, &LibraryStore::indexReread, this, &LibraryEntryWatch::ask);
    // Readable again: what waited is answered; an entry shown meanwhile may have changed.
    connect(&store, &LibraryStore::indexWaitChanged, this, &LibraryEntryWatch::ask);
    ask();
}

void LibraryEntryWatch::ask()
{
    // However many signals arrive during a request, they lead to one further request, which picks
    // up the latest content.
    if (m_asking) {
        m_askAgain = true;
        return;
    }
    m_asking = true;
    m_store.requestEntry(m_id, this, [this](const std::optional<LibraryEntry>& entry) { answered(entry); });
}

void LibraryEntryWatch::answered(const std::optional<LibraryEntry>& entry)
{
    m_asking = false;
    const State state = entry ? State::ready : State::gone;
    // Compared before the members are overwritten.
    const bool same = state == m_state && entry == m_entry;
    m_state = state;
    m_entry = entry;
    // m_asking is already false here; otherwise ask() would only set the flag again and no request
    // would follow.
    if (std::exchange(m_askAgain, false))
        ask();
    if (!same)
        Q_EMIT changed();
}

} // namespace kestrelink
