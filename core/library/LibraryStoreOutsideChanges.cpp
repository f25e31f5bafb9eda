// How the library store follows changes another program makes to "library.json": the watch
// that notices them, the read on a worker, and taking what it read in.
#include "core/library/LibraryStore.h"

#include "core/common/BackgroundPriority.h"
#include "core/common/Logging.h"
#include "core/library/LibraryIndexWatcher.h"

#include <QFileInfo>
#include <QPromise>

namespace kestrelink {

namespace {

// A change of this run laid on top of the entry as another program left it: the members it
// changed (against the entry it was made from) are this run's, the others the file's.
std::optional<LibraryEntry> changeOnTop(const LibraryEntry& change, const LibraryEntry& base, const LibraryEntry& file)
{
    const auto changed = change.toJson();
    const auto before = base.toJson();
    auto merged = file.toJson();
    if (!changed || !before || !merged)
        return std::nullopt;
    QStringList members = changed->keys();
    members.append(before->keys());
    for (const QString& member : std::as_const(members)) {
        if (changed->value(member) == before->value(member))
            continue;
        if (changed->contains(member))
            merged->insert(member, changed->value(member));
        else
            merged->remove(member);
    }
    auto entry = LibraryEntry::fromJson(*merged);
    if (!entry)
        return std::nullopt;
    return std::move(*entry);
}

} // namespace

bool LibraryStore::followsOutsideChanges() const
{
    // A store that stopped writing for another reason keeps what it listed.
    return m_readOnly || !m_writesStopped;
}

bool LibraryStore::indexMoved() const
{
    const bool moved = m_unreadable ? FileStamp::ofPath(indexPath()) != m_unreadable->version
                                    : m_disk->isChangedOnDisk();
    return moved && !indexBlocked();
}

bool LibraryStore::indexBlocked() const
{
    // A folder or a device where the index belongs is no version of it to read: a write meets
    // it and stops.
    const QFileInfo path(indexPath());
    return path.exists() && !path.isFile();
}

void LibraryStore::lookAtIndex()
{
    if (followsOutsideChanges() && indexMoved())
        startReread();
}

void LibraryStore::startReread()
{
    // The read on its way is looked at again when it arrives: a file that changed again
    // meanwhile is read once more then.
    if (m_reread)
        return;
    const quint64 number = ++m_rereads;
    auto promise = std::make_shared<QPromise<std::shared_ptr<RereadResult>>>();
    m_reread = PendingReread{number, promise->future()};
    promise->start();
    // The store waits for its reads before it goes, so it is still there to hear of this one.
    const quint64 revisions = std::exchange(m_revisions, m_revisions + kRereadRevisions);
    m_readWork->start([this, promise, number, revisions, path = indexPath(), directory = m_directory,
                       readOnly = m_readOnly] {
        lowerThisThreadsPriority();
        qCWarning(Logger::app()) << "Library index changed on disk: read again on a worker";
        auto result = std::make_shared<RereadResult>(std::unexpected(UnreadableIndex{}));
        auto read = readIndex(path);
        if (!read) {
            *result = std::unexpected(read.error());
        } else {
            bool repaired = false;
            auto records = recordsOf(*read, nullptr, repaired, directory, readOnly);
            if (records) {
                Reread reread{read->file, std::move(*records), {}, {}};
                reread.summaries.reserve(reread.records.size());
                reread.ids.reserve(reread.records.size());
                quint64 revision = revisions;
                for (Record& record : reread.records) {
                    record.summary.revision = ++revision;
                    reread.summaries.append(record.summary);
                    reread.ids.insert(record.summary.id);
                }
                *result = std::move(reread);
            } else
                *result = std::unexpected(UnreadableIndex{records.error(), read->file->stamp()});
        }
        // The outline of ten thousand entries is freed here rather than on the main thread.
        read = std::unexpected(UnreadableIndex{});
        promise->addResult(std::move(result));
        promise->finish();
        QMetaObject::invokeMethod(this, [this, number] { rereadArrived(number); }, Qt::QueuedConnection);
    });
}

void LibraryStore::rereadArrived(quint64 number)
{
    // Taken in already by a read that waited for it.
    if (m_reread && m_reread->number == number) {
        takeInReread(false);
        // Changed again while it was read.
        lookAtIndex();
    }
}

void LibraryStore::takeInReread(bool wait)
{
    if (!m_reread)
        return;
    if (wait)
        m_reread->result.waitForFinished();
    else if (!m_reread->result.isFinished())
        return;
    const std::shared_ptr<RereadResult> result = m_reread->result.resultCount() > 0 ? m_reread->result.result() : nullptr;
    m_reread.reset();
    if (!result || !followsOutsideChanges())
        return;
    if (!*result) {
        indexUnreadable(result->error());
        return;
    }
    // Every write that landed is known as landed before the state moves onto the file read.
    takeInAnswers();
    const std::shared_ptr<const LibraryIndexFile> current = m_disk->current();
    const bool sameVersion = current && current->stamp() == (*result)->file->stamp();
    if (!sameVersion)
        takeInChangedIndex(std::move(**result));
    indexReadable();
}

bool LibraryStore::meetIndex()
{
    if (!followsOutsideChanges())
        return !m_unreadable;
    // At most the read on its way and one more, for a file that changed again while it was read.
    for (int round = 0; round < 2 && indexMoved(); ++round) {
        startReread();
        takeInReread(true);
    }
    return !m_unreadable;
}

void LibraryStore::indexUnreadable(const UnreadableIndex& unreadable)
{
    const bool first = !m_unreadable;
    m_unreadable = unreadable;
    qCWarning(Logger::app()) << "Library index on disk unreadable: nothing is written until it reads reason="
                             << unreadable.reason;
    if (first && !refusesWrites()) {
        m_storageError = waitsForIndexText;
        Q_EMIT storageErrorChanged();
    }
}

void LibraryStore::indexReadable()
{
    if (m_unreadable) {
        m_unreadable.reset();
        qCInfo(Logger::app()) << "Library index readable again: writes go on";
        if (!refusesWrites()) {
            m_storageError.reset();
            Q_EMIT storageErrorChanged();
        }
    }
    if (refusesWrites())
        return;
    // What this run kept while the file could not be read goes now, and the commits that
    // waited for it hear of that write.
    QList<std::function<void(bool)>> waiting = std::exchange(m_waitingCommits, {});
    if (waiting.isEmpty() && !hasUnwrittenOwnChanges())
        return;
    commitIndex(notSaved(QString()), true, [waiting = std::move(waiting)](bool written) {
        for (const auto& landed : waiting) {
            if (landed)
                landed(written);
        }
    });
}

void LibraryStore::commitWhenReadable(std::function<void(bool written)> landed)
{
    m_waitingCommits.append(std::move(landed));
}

void LibraryStore::snapshotsUnreadable(qsizetype count, const QString& reason) const
{
    if (count <= 0)
        return;
    qCWarning(Logger::app()) << "Library entries not read where they were count=" << count << "reason=" << reason;
    const_cast<LibraryStore*>(this)->lookAtIndex();
}

void LibraryStore::takeInChangedIndex(Reread reread)
{
    m_disk->readAgain(reread.file);
    // The worker kept the copies of ids the new file lists twice; those of the file before are
    // that file's.
    m_duplicateCopies.reset();
    // What this run changed and has not written yet.
    RecordList before = std::exchange(m_records, std::move(reread.records));
    QList<LibraryEntrySummary> listedBefore = std::exchange(m_entries, std::move(reread.summaries));
    m_entriesStale = false;
    QSet<QUuid> wasOnDisk = std::exchange(m_diskIds, std::move(reread.ids));
    m_openedOrder.clear();
    m_audioAnswers.clear();

    // This run's removals, then its changes, on top of what the file holds now.
    bool removals = false;
    for (const QUuid& id : wasOnDisk) {
        if (!before.contains(id) && m_records.contains(id)) {
            removals = true;
            break;
        }
    }
    if (removals) {
        m_records.removeIf([&](const Record& record) {
            return wasOnDisk.contains(record.summary.id) && !before.contains(record.summary.id);
        });
    }
    int kept = 0;
    int dropped = 0;
    int merged = 0;
    for (auto change = before.rbegin(); change != before.rend(); ++change) {
        if (!change->held || !change->ownChange)
            continue;
        const QUuid id = change->summary.id;
        if (Record* now = m_records.find(id)) {
            // The members this build does not know are the entry's as the file holds it now.
            QJsonObject unknownKeys = now->held ? now->heldUnknownKeys
                                                : (now->storedUnknownKeys ? unknownKeysOf(now->text) : QJsonObject());
            const std::shared_ptr<const LibraryEntry> inFile = storedEntry(*now);
            std::optional<LibraryEntry> onTop;
            if (change->opened && inFile)
                onTop = changeOnTop(*change->held, *change->opened, *inFile);
            merged += onTop ? 1 : 0;
            Record changed = changedRecord(onTop ? *onTop : *change->held, std::move(unknownKeys));
            changed.edited = change->edited;
            changed.opened = inFile;
            if (!removals)
                m_entries[m_records.positionOf(id)] = changed.summary;
            *now = std::move(changed);
            ++kept;
        } else if (!wasOnDisk.contains(id)) {
            // Never written yet: listed at the front, as when it was added.
            Record added = std::move(*change);
            added.text = StoredEntryText();
            added.summary.revision = ++m_revisions;
            if (!removals)
                m_entries.prepend(added.summary);
            m_records.prepend(std::move(added));
            ++kept;
        } else {
            // Whoever changed the file took the entry out.
            ++dropped;
        }
    }
    // The summaries made on the worker, with this run's changes, unless it removed entries.
    if (removals)
        listChanged();
    qCWarning(Logger::app()) << "Library index changed on disk: taken in entries=" << m_records.size()
                             << "changes kept=" << kept << "of which laid on the file's entry=" << merged
                             << "changes of entries no longer listed=" << dropped;
    // Ten thousand records of the version before take milliseconds to free: a worker frees them.
    struct Previous {
        RecordList records;
        QList<LibraryEntrySummary> summaries;
        QSet<QUuid> ids;
    };
    m_readWork->start([previous = std::make_shared<Previous>(Previous{std::move(before), std::move(listedBefore),
                                                                      std::move(wasOnDisk)})]() mutable {
        previous.reset();
    });
    Q_EMIT indexReread();
    Q_EMIT entriesChanged();
}

} // namespace kestrelink
