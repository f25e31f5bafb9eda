#pragma once

#include "core/library/LibraryEntry.h"

#include <QObject>
#include <QUuid>

#include <optional>

namespace kestrelink {

class LibraryStore;

// Follows one entry of the library for whoever shows it or works on it: asks the store for the
// whole entry and asks again whenever the store says it may have changed (an edit, a write of
// someone else's read again, the index readable again). The entry comes in a later turn, read
// on a worker when the store does not hold it; while library.json is read again or cannot be
// read, it waits, and "gone" is said only once a readable index no longer lists it. Main thread
// only; the store must outlive it.
class LibraryEntryWatch : public QObject {
    Q_OBJECT
public:
    enum class State {
        // Nothing answered yet: the entry is being read, or waits for library.json.
        waiting,
        ready,
        // A readable index no longer lists the entry.
        gone,
    };

    LibraryEntryWatch(const LibraryStore& store, const QUuid& id, QObject* parent = nullptr);

    const QUuid& id() const { return m_id; }
    State state() const { return m_state; }
    // The entry as last answered: none while waiting for the first answer, and once gone.
    const std::optional<LibraryEntry>& entry() const { return m_entry; }

Q_SIGNALS:
    // The state or the entry changed.
    void changed();

private:
    void ask();
    void answered(const std::optional<LibraryEntry>& entry);

    const LibraryStore& m_store;
    const QUuid m_id;
    State m_state = State::waiting;
    std::optional<LibraryEntry> m_entry;
    // One request at a time; a change heard meanwhile asks once more after its answer.
    bool m_asking = false;
    bool m_askAgain = false;
};

} // namespace kestrelink
