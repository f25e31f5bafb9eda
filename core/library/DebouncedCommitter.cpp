/*
 * Stages each edit in the store at once and puts off the commit until no edit has come for the
 * length of the pause, or until flush() or destruction.
 */
#include "core/library/DebouncedCommitter.h"

#include "core/library/LibraryStore.h"

namespace kestrelink {

DebouncedCommitter::DebouncedCommitter(LibraryStore& store, Scheduler& scheduler, std::chrono::milliseconds pause)
    : m_store(store), m_scheduler(scheduler), m_pause(pause)
{
}

DebouncedCommitter::~DebouncedCommitter()
{
    flush();
}

bool DebouncedCommitter::edit(const QUuid& id, EntryEdit edit)
{
    if (!m_store.stageEdit(id, std::move(edit)))
        return false;
    // Each keystroke starts the pause afresh; replacing the call cancels the one before.
    m_call = m_scheduler.callAfter(m_pause, [this] {
        m_pending = false;
        m_store.commitEdits();
    });
    m_pending = true;
    return true;
}

void DebouncedCommitter::flush()
{
    if (!m_pending)
        return;
    // Cancels the waiting call first, so that the same edits are not committed a second time when
    // the pause ends.
    m_call.reset();
    m_pending = false;
    m_store.commitEdits();
}

} // namespace kestrelink
