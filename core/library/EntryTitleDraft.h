#pragma once

#include "core/library/DebouncedCommitter.h"

#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <optional>

namespace kestrelink {

class LibraryStore;
struct LibraryEntry;

// The title field's text while the user edits a title. The field shows the draft exactly as
// typed (an empty one too), never the fallback title a blank title would show, so nothing is
// refilled or replaced under the cursor. Each change goes to the store as a typed edit, so the
// list shows it at once and the index is written when typing pauses, never once per key; the
// end of editing (Return, focus loss, another entry, the field disabled, the window closing)
// writes at once. Outside editing the field shows the entry's display title.
//
// A draft is only ever applied to the entry as the store holds it now, so a change the store
// took meanwhile (a transcript, a status) is kept; a draft for an entry the store no longer
// has is dropped rather than adding the entry back. Main thread only.
class EntryTitleDraft {
public:
    enum class Outcome {
        // The draft is in the store's entries, on its way to the index.
        kept,
        // The store refuses writes, or no longer has the entry: the draft is gone.
        dropped,
    };

    explicit EntryTitleDraft(LibraryStore& store, Scheduler& scheduler = Scheduler::eventLoop(),
                             std::chrono::milliseconds pause = DebouncedCommitter::defaultPause);

    // What the field shows for `entry`: the draft while it is edited, else its display title.
    QString shownText(const LibraryEntry& entry, const QTimeZone& zone = QTimeZone::systemTimeZone()) const;

    // The user changed the field of entry `id` to `text`. A draft for another entry ends first.
    Outcome edit(const QUuid& id, const QString& text);
    // Editing ended: what was typed is written now.
    void end();

    const std::optional<QUuid>& editingID() const { return m_id; }
    bool isEditing(const QUuid& id) const { return m_id == id; }

private:
    LibraryStore& m_store;
    DebouncedCommitter m_committer;
    std::optional<QUuid> m_id;
    QString m_text;
};

} // namespace kestrelink
