// How the library store follows changes another program makes to "library.json": the watch
// that notices them, the look at the file and its read on a worker, and taking what it read in
// with this run's edits laid on it.
#include "core/library/LibraryStore.h"

#include "core/common/BackgroundPriority.h"
#include "core/common/Logging.h"
#include "core/common/UuidText.h"
#include "core/library/LibraryIndexWatcher.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace kestrelink {

bool LibraryStore::followsOutsideChanges() const
{
    // A store that stopped writing for another reason keeps what it listed, and so does one
    // whose folder another program replaced.
    return m_followsFolder && (m_readOnly || !m_writesStopped);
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
    if (!followsOutsideChanges())
        return;
    // One look at a time; a change noticed meanwhile is looked at once it is over.
    if (m_look) {
        m_lookAgain = true;
        return;
    }
    const quint64 number = ++m_looks;
    m_look = PendingLook{number, false};
    // The entries this run has edits of come whole with the read, to lay the edits on.
    QSet<QUuid> bases;
    for (const Record& record : std::as_const(m_records)) {
        if (record.hasEdits())
            bases.insert(record.summary.id);
    }
    const bool wasUnreadable = m_unreadable.has_value();
    const std::optional<FileStamp> unreadableVersion = m_unreadable ? m_unreadable->version : std::nullopt;
    const quint64 revisions = std::exchange(m_revisions, m_revisions + kRereadRevisions);
    // The store waits for its looks before it goes, so it is still there to hear of this one.
    m_readWork->start([this, number, revisions, bases, wasUnreadable, unreadableVersion, disk = m_disk,
                       path = indexPath(), directory = m_directory, readOnly = m_readOnly, folder = m_folderStamp] {
        // Views wait for it, but the interface thread comes first.
        yieldToTheInterfaceThread();
        auto look = std::make_shared<IndexLook>();
        const QFileInfo info(path);
        const bool blocked = info.exists() && !info.isFile();
        const bool moved = wasUnreadable ? FileStamp::ofPath(path) != unreadableVersion : disk->isChangedOnDisk();
        if (!isSameFolder(directory, folder)) {
            look->outcome = IndexLook::Outcome::folderReplaced;
        } else if (blocked) {
            look->outcome = IndexLook::Outcome::blocked;
        } else if (moved) {
            QMetaObject::invokeMethod(this, [this, number] { readingChangedIndex(number); }, Qt::QueuedConnection);
            qCWarning(Logger::app()) << "Library index changed on disk: read again on a worker";
            auto read = readIndex(path);
            if (!read) {
                look->outcome = IndexLook::Outcome::unreadable;
                look->unreadable = read.error();
            } else {
                bool repaired = false;
                auto records = recordsOf(*read, nullptr, repaired, directory, readOnly);
                if (records) {
                    auto reread = std::make_shared<Reread>(Reread{read->file, std::move(*records), {}, {}, {}});
                    reread->summaries.reserve(reread->records.size());
                    reread->ids.reserve(reread->records.size());
                    quint64 revision = revisions;
                    for (Record& record : reread->records) {
                        record.summary.revision = ++revision;
                        reread->summaries.append(record.summary);
                        reread->ids.insert(record.summary.id);
                    }
                    for (const QUuid& id : bases) {
                        const Record* record = reread->records.find(id);
                        if (!record)
                            continue;
                        if (record->held) {
                            reread->bases.insert(id, ReadEntry{*record->held, record->heldUnknownKeys});
                            continue;
                        }
                        EntryRead base = readEntry(id, record->text, record->storedUnknownKeys, path);
                        if (base.entry)
                            reread->bases.insert(id, std::move(*base.entry));
                    }
                    look->outcome = IndexLook::Outcome::reread;
                    look->reread = std::move(reread);
                } else {
                    look->outcome = IndexLook::Outcome::unreadable;
                    look->unreadable = UnreadableIndex{records.error(), read->file->stamp()};
                }
            }
            // The outline of ten thousand entries is freed here rather than on the main thread.
            read = std::unexpected(UnreadableIndex{});
        }
        QMetaObject::invokeMethod(this, [this, number, look] { lookedAtIndex(number, look); }, Qt::QueuedConnection);
    });
}

void LibraryStore::indexMayHaveChanged()
{
    // A writer may still be at it: read once it settled, like every change.
    if (m_watcher)
        m_watcher->notice();
    else
        lookAtIndex();
}

void LibraryStore::readingChangedIndex(quint64 number)
{
    if (!m_look || m_look->number != number)
        return;
    const bool waitedBefore = waitsForIndex();
    m_look->reading = true;
    waitChanged(waitedBefore);
}

void LibraryStore::lookedAtIndex(quint64 number, const std::shared_ptr<IndexLook>& look)
{
    if (!m_look || m_look->number != number)
        return;
    const bool waitedBefore = waitsForIndex();
    m_look.reset();
    m_readsWaitForIndex = false;
    if (followsOutsideChanges()) {
        switch (look->outcome) {
        case IndexLook::Outcome::unreadable:
            indexUnreadable(look->unreadable);
            break;
        case IndexLook::Outcome::reread: {
            // Every write that landed is known as landed before the state moves onto the file read.
            takeInAnswers();
            const std::shared_ptr<const LibraryIndexFile> current = m_disk->current();
            if (!current || current->stamp() != look->reread->file->stamp())
                takeInChangedIndex(std::move(*look->reread));
            indexReadable();
            break;
        }
        case IndexLook::Outcome::folderReplaced:
            folderReplaced();
            break;
        case IndexLook::Outcome::unchanged:
        case IndexLook::Outcome::blocked:
            break;
        }
    }
    // The reread's records are freed on a worker: ten thousand of them take milliseconds.
    m_readWork->start([look = look]() mutable {
        yieldToTheInterfaceThread();
        look.reset();
    });
    readAwaitedBases();
    waitChanged(waitedBefore);
    writeWaitingCommits();
    if (std::exchange(m_lookAgain, false))
        lookAtIndex();
}

bool LibraryStore::meetIndex()
{
    if (followsOutsideChanges()) {
        // At most the look on its way and one more, for a file that changed again meanwhile.
        for (int round = 0; round < 3; ++round) {
            if (!m_look) {
                if (!indexMoved())
                    break;
                lookAtIndex();
            }
            m_readWork->waitForDone();
            QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        }
    }
    // Edited entries still being read are laid on before anything is written.
    for (int round = 0; round < 3 && awaitsBases(); ++round) {
        readAwaitedBases();
        m_entryReadWork->waitForDone();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    return !m_unreadable;
}

void LibraryStore::folderReplaced()
{
    qCWarning(Logger::app()) << "Library folder replaced by another program: this run writes and follows nothing more";
    // What waits for the file goes unanswered: this run no longer reads the library there.
    m_unreadable.reset();
    m_readsWaitForIndex = false;
    if (!m_readOnly) {
        setStorageError(folderReplacedText);
    } else {
        m_storageError = folderReplacedText;
        Q_EMIT storageErrorChanged();
    }
    m_followsFolder = false;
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
    const bool wasUnreadable = m_unreadable.has_value();
    if (wasUnreadable) {
        m_unreadable.reset();
        qCInfo(Logger::app()) << "Library index readable again: writes go on";
        if (!refusesWrites()) {
            m_storageError.reset();
            Q_EMIT storageErrorChanged();
        }
    }
    // What this run kept while the file could not be read goes now (once the entries it
    // edited are read), and the commits that waited for it hear of that write.
    if (!refusesWrites() && m_waitingCommits.isEmpty() && hasUnwrittenOwnChanges())
        commitWhenReady({});
}

void LibraryStore::commitWhenReady(std::function<void(bool written)> landed)
{
    m_waitingCommits.append(std::move(landed));
}

bool LibraryStore::readyToWrite() const
{
    return !m_unreadable && !(m_look && m_look->reading) && !awaitsBases();
}

void LibraryStore::writeWaitingCommits()
{
    if (m_waitingCommits.isEmpty() || (!refusesWrites() && !readyToWrite()))
        return;
    QList<std::function<void(bool)>> waiting = std::exchange(m_waitingCommits, {});
    commitIndex(notSaved(QString()), true, [waiting = std::move(waiting)](bool written) {
        for (const auto& landed : waiting) {
            if (landed)
                landed(written);
        }
    });
}

void LibraryStore::waitChanged(bool waitedBefore)
{
    const bool waits = waitsForIndex();
    if (!waits)
        scheduleServing();
    if (waits != waitedBefore)
        Q_EMIT indexWaitChanged();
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

    // This run's changes, newest first, found in one walk: every record the file before did
    // not list is one of them (an entry added and not written yet), so the records of that file
    // that this run took out are counted rather than looked up one by one.
    std::vector<Record*> changes;
    qsizetype unwritten = 0;
    for (auto change = before.rbegin(); change != before.rend(); ++change) {
        if (!change->hasEdits() && !(change->held && change->ownChange))
            continue;
        changes.push_back(&*change);
        if (!wasOnDisk.contains(change->summary.id))
            ++unwritten;
    }
    m_awaitingBases.clear();

    // This run's removals, then its changes, on top of what the file holds now.
    if (before.size() - unwritten < wasOnDisk.size()) {
        const qsizetype listed = m_records.size();
        m_records.removeIf([&](const Record& record) {
            return wasOnDisk.contains(record.summary.id) && !before.contains(record.summary.id);
        });
        if (m_records.size() != listed)
            m_entriesStale = true;
    }
    int kept = 0;
    int laid = 0;
    int waiting = 0;
    QStringList dropped;
    for (Record* change : changes) {
        const QUuid id = change->summary.id;
        if (Record* now = m_records.find(id)) {
            // The edits of this run go on the entry as the file holds it now; a whole entry of
            // this run that the file lists too is one edit that sets every member.
            if (change->hasEdits())
                now->edits = std::move(change->edits);
            else
                now->edits = QList<StagedEdit>{StagedEdit{++m_edits, EntryEdit::whole(*change->held)}};
            now->edited = true;
            if (auto base = reread.bases.constFind(id); base != reread.bases.cend()) {
                layEdits(*now, *base);
                summarize(*now);
                ++laid;
            } else if (now->held) {
                layEdits(*now, ReadEntry{*now->held, now->heldUnknownKeys});
                summarize(*now);
                ++laid;
            } else {
                // Edited while the file was read: its entry is read from the new file first.
                awaitBase(*now);
                ++waiting;
            }
            ++kept;
        } else if (!wasOnDisk.contains(id)) {
            // Never written yet: listed at the front, as when it was added.
            Record added = std::move(*change);
            added.text = StoredEntryText();
            added.summary.revision = ++m_revisions;
            if (!m_entriesStale)
                m_entries.prepend(added.summary);
            m_records.prepend(std::move(added));
            ++kept;
        } else {
            // Whoever changed the file took the entry out: its changes go with it.
            dropped.append(uuidText(id));
        }
    }
    qCWarning(Logger::app()) << "Library index changed on disk: taken in entries=" << m_records.size()
                             << "changes kept=" << kept << "laid on the file's entry=" << laid
                             << "waiting for their entry=" << waiting << "of entries no longer listed=" << dropped.size();
    if (!dropped.isEmpty())
        qCWarning(Logger::app()) << "Library changes dropped with entries the index no longer lists ids="
                                 << dropped.join(QLatin1Char(','));
    // Ten thousand records of the version before take milliseconds to free: a worker frees them.
    struct Previous {
        RecordList records;
        QList<LibraryEntrySummary> summaries;
        QSet<QUuid> ids;
    };
    m_readWork->start([previous = std::make_shared<Previous>(Previous{std::move(before), std::move(listedBefore),
                                                                      std::move(wasOnDisk)})]() mutable {
        yieldToTheInterfaceThread();
        previous.reset();
    });
    Q_EMIT indexReread();
    Q_EMIT entriesChanged();
}

} // namespace kestrelink
