// How the library store takes a change: as member edits laid on the entry as it stands, kept in
// order until a write that carried them lands, so that they can be laid again on the entry as
// another program leaves the file.
#include "core/library/LibraryStore.h"

#include "core/common/Logging.h"

namespace kestrelink {

bool LibraryStore::stageEdit(const QUuid& id, EntryEdit edit)
{
    // (While the index on disk cannot be read, the edit is kept and written once it reads.)
    if (refusesWrites())
        return false;
    Record* record = m_records.find(id);
    if (!record)
        return false;
    if (!record->edits)
        record->edits = QList<StagedEdit>();
    // The edit right before that sets the same members whole is of no use any more.
    if (edit.replacesSame && !record->edits->isEmpty() && record->edits->last().edit.replacesSame
        && record->edits->last().edit.what == edit.what)
        record->edits->removeLast();
    record->edits->append(StagedEdit{++m_edits, edit});
    record->edited = true;
    if (record->held && !record->awaitingBase) {
        // (An entry held in the form the file had it is the base of its first edit.)
        edit.apply(*record->held);
        record->held->id = id;
        record->ownChange = true;
        record->text = StoredEntryText();
    } else if (record->opened && !record->awaitingBase) {
        layEdits(*record, *record->opened);
    } else {
        // Laid on the entry once a worker has read it, or once the file reads again; the
        // commits after this wait for it. The list shows what it sets of the small members
        // meanwhile.
        awaitBase(*record);
        if (!waitsForIndex() && !m_entryReads.contains(id))
            readEntryOnWorker(*record);
        if (previewOnSummary(*record, edit)) {
            Q_EMIT entryUpdated(id);
            Q_EMIT entriesChanged();
        }
        return true;
    }
    m_openedOrder.removeAll(id);
    record->opened.reset();
    claimFromSweep(*record->held);
    summarize(*record);
    Q_EMIT entryUpdated(id);
    Q_EMIT entriesChanged();
    // Whoever asked for the entry while it was being read hears of it as changed.
    if (m_requests.contains(id))
        scheduleServing();
    // While the program ends nothing would commit it any more.
    if (m_ending)
        commitEdits();
    return true;
}

bool LibraryStore::stageNewEntry(const LibraryEntry& entry)
{
    if (refusesWrites())
        return false;
    claimFromSweep(entry);
    const bool listed = m_records.contains(entry.id);
    // A whole entry over a listed one: an edit that sets every member.
    if (listed)
        place(entry);
    else
        insertRecord(0, changedRecord(entry, {}));
    m_records.find(entry.id)->edited = true;
    if (listed)
        Q_EMIT entryUpdated(entry.id);
    else
        Q_EMIT entryAdded(entry.id);
    Q_EMIT entriesChanged();
    if (m_requests.contains(entry.id))
        scheduleServing();
    if (m_ending)
        commitEdits();
    return true;
}

namespace {

// The members a summary holds as they are, which an entry holds by the same names.
template<typename To, typename From>
void copySmallMembers(To& to, const From& from)
{
    to.title = from.title;
    to.date = from.date;
    to.duration = from.duration;
    to.status = from.status;
    to.error = from.error;
    to.audioFiles = from.audioFiles;
    to.completedChunks = from.completedChunks;
    to.transcriptionModel = from.transcriptionModel;
    to.meetingContext = from.meetingContext;
    to.sourceApp = from.sourceApp;
    to.noteTemplate = from.noteTemplate;
    to.generatedTitle = from.generatedTitle;
}

} // namespace

bool LibraryStore::previewOnSummary(Record& record, const EntryEdit& edit)
{
    // The summary's own members, as an entry; the large parts are not known here, and what the
    // summary says of them stays until the entry is read.
    const LibraryEntrySummary& before = record.summary;
    LibraryEntry partial;
    partial.id = before.id;
    partial.kind = before.kind;
    copySmallMembers(partial, before);
    edit.apply(partial);
    LibraryEntrySummary after = before;
    copySmallMembers(after, partial);
    if (after == before)
        return false;
    after.revision = ++m_revisions;
    const qsizetype index = m_entriesStale ? -1 : m_records.positionOf(record.summary.id);
    record.summary = std::move(after);
    if (index >= 0)
        m_entries[index] = record.summary;
    return true;
}

void LibraryStore::layEdits(Record& record, ReadEntry base)
{
    const QUuid id = record.summary.id;
    if (record.edits) {
        for (const StagedEdit& staged : std::as_const(*record.edits))
            staged.edit.apply(base.entry);
    }
    // An edit never moves an entry to another id.
    base.entry.id = id;
    record.held = std::move(base.entry);
    record.heldUnknownKeys = std::move(base.unknownKeys);
    record.ownChange = true;
    record.awaitingBase = false;
    record.text = StoredEntryText();
    record.opened.reset();
    m_openedOrder.removeAll(id);
    claimFromSweep(*record.held);
}

bool LibraryStore::knowsEntry(const Record& record) const
{
    return !record.awaitingBase && (record.held || record.opened);
}

void LibraryStore::dropCarriedEdits(Record& record, quint64 carried)
{
    if (!record.edits)
        return;
    record.edits->removeIf([carried](const StagedEdit& staged) { return staged.number <= carried; });
    if (record.edits->isEmpty())
        record.edits.reset();
}

void LibraryStore::awaitBase(Record& record)
{
    record.awaitingBase = true;
    m_awaitingBases.insert(record.summary.id);
}

void LibraryStore::readAwaitedBases()
{
    if (waitsForIndex())
        return;
    for (auto id = m_awaitingBases.begin(); id != m_awaitingBases.end();) {
        const Record* record = m_records.find(*id);
        if (!record || !record->awaitingBase) {
            id = m_awaitingBases.erase(id);
            continue;
        }
        if (!m_entryReads.contains(*id))
            readEntryOnWorker(*record);
        ++id;
    }
}

bool LibraryStore::awaitsBases() const
{
    return std::any_of(m_awaitingBases.cbegin(), m_awaitingBases.cend(), [this](const QUuid& id) {
        const Record* record = m_records.find(id);
        return record && record->awaitingBase;
    });
}

void LibraryStore::summarize(Record& record)
{
    if (!record.held)
        return;
    LibraryEntrySummary summary(*record.held);
    summary.revision = ++m_revisions;
    const qsizetype index = m_entriesStale ? -1 : m_records.positionOf(record.summary.id);
    record.summary = std::move(summary);
    if (index >= 0)
        m_entries[index] = record.summary;
}

} // namespace kestrelink
