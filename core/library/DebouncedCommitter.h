#pragma once

#include "core/common/Scheduler.h"
#include "core/library/EntryEdit.h"

#include <QUuid>

#include <chrono>
#include <memory>

namespace kestrelink {

class LibraryStore;

// Saves what a person types into a library entry (a title, notes) without making a keystroke
// wait for the index to be written. Every change reaches the store's entries at once; the
// index is written in the background once typing pauses for `pause`, and at once on `flush`,
// which a field calls when it loses focus or when its entry or window changes. Going away
// flushes too, and the store writes whatever is left when the application quits, so nothing
// typed is lost on a normal quit; a crash loses at most the last pause of typing.
//
// One committer serves one field; several may serve the same store, which must outlive them.
// Main thread only.
class DebouncedCommitter {
public:
    static constexpr std::chrono::milliseconds defaultPause{500};

    explicit DebouncedCommitter(LibraryStore& store, Scheduler& scheduler = Scheduler::eventLoop(),
                                std::chrono::milliseconds pause = defaultPause);
    ~DebouncedCommitter();
    DebouncedCommitter(const DebouncedCommitter&) = delete;
    DebouncedCommitter& operator=(const DebouncedCommitter&) = delete;

    // A typed change of entry `id` (the field's text as an edit). False, changing nothing,
    // while the store refuses writes or no longer lists the entry.
    bool edit(const QUuid& id, EntryEdit edit);
    // Starts writing what was typed so far, without waiting for the pause.
    void flush();
    // Whether typed changes are waiting for the pause.
    bool isPending() const { return m_pending; }

private:
    LibraryStore& m_store;
    Scheduler& m_scheduler;
    std::chrono::milliseconds m_pause;
    // The end of the pause. Kept after it ran: a call must not be destroyed from within itself.
    std::unique_ptr<ScheduledCall> m_call;
    bool m_pending = false;
};

} // namespace kestrelink
