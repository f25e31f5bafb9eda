// How the library store answers requests for whole entries: from memory at once, else read on
// the entry worker, and while library.json is read again or cannot be read, once it reads.
#include "core/library/LibraryStore.h"

#include "core/common/BackgroundPriority.h"
#include "core/common/JsonText.h"
#include "core/common/Logging.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>

namespace kestrelink {

void LibraryStore::requestEntry(const QUuid& id, const QObject* context, EntryAnswer answer) const
{
    requestReadEntry(id, context, [answer = std::move(answer)](const std::optional<ReadEntry>& read) {
        answer(read ? std::optional<LibraryEntry>(read->entry) : std::nullopt);
    });
}

void LibraryStore::requestReadEntry(const QUuid& id, const QObject* context, ReadAnswer answer) const
{
    m_requests[id].append(EntryRequest{QPointer<const QObject>(context), context != nullptr, std::move(answer)});
    scheduleServing();
}

bool LibraryStore::waitsForIndex() const
{
    return m_unreadable || (m_look && m_look->reading) || m_readsWaitForIndex;
}

void LibraryStore::scheduleServing() const
{
    if (m_servingScheduled)
        return;
    m_servingScheduled = true;
    // Never inside the call that asked: whoever asks has not finished its own turn.
    QMetaObject::invokeMethod(const_cast<LibraryStore*>(this), [this] {
        m_servingScheduled = false;
        serveRequests();
    }, Qt::QueuedConnection);
}

void LibraryStore::serveRequests() const
{
    if (m_requests.isEmpty())
        return;
    const bool waits = waitsForIndex();
    const QList<QUuid> ids = m_requests.keys();
    for (const QUuid& id : ids) {
        const Record* record = m_records.find(id);
        if (record && record->held && !record->awaitingBase) {
            answer(id, ReadEntry{*record->held, record->heldUnknownKeys});
        } else if (record && record->opened && !record->awaitingBase) {
            m_openedOrder.removeAll(id);
            m_openedOrder.prepend(id);
            answer(id, *record->opened);
        } else if (waits) {
            // Answered once the file reads: "not listed" means nothing before then.
            continue;
        } else if (!record) {
            answer(id, std::nullopt);
        } else if (!m_entryReads.contains(id)) {
            readEntryOnWorker(*record);
        }
    }
}

void LibraryStore::answer(const QUuid& id, const std::optional<ReadEntry>& entry) const
{
    const QList<EntryRequest> requests = m_requests.take(id);
    for (const EntryRequest& request : requests) {
        if (request.hasContext && !request.context)
            continue;
        request.answer(entry);
    }
}

void LibraryStore::readEntryOnWorker(const Record& record) const
{
    const QUuid id = record.summary.id;
    // An entry whose text is in memory is decoded on the worker all the same: a meeting with its
    // transcript and chat takes milliseconds to read.
    const StoredEntryText text = record.text;
    m_entryReads.insert(id, text);
    // The store waits for these reads before it goes, so it is still there to hear of them.
    auto* self = const_cast<LibraryStore*>(this);
    m_entryReadWork->start([self, id, text, withUnknownKeys = record.storedUnknownKeys, path = indexPath(),
                            ownVersion = !followsOutsideChanges()] {
        yieldToTheInterfaceThread();
        EntryRead read = readEntry(id, text, withUnknownKeys, path, ownVersion);
        QMetaObject::invokeMethod(self, [self, id, text, read = std::move(read)] { self->entryReadArrived(id, text, read); },
                                  Qt::QueuedConnection);
    });
}

LibraryStore::EntryRead LibraryStore::readEntry(const QUuid& id, const StoredEntryText& text, bool withUnknownKeys,
                                                const QString& indexPath, bool ownVersion)
{
    const auto entryOf = [&](const QByteArray& bytes) -> EntryRead {
        auto entry = LibraryIndex::entryFromJson(bytes);
        if (!entry)
            return EntryRead{std::nullopt, EntryReadFault::other, entry.error()};
        if (entry->id != id)
            return EntryRead{std::nullopt, EntryReadFault::changedFile, QStringLiteral("another entry is there")};
        QJsonObject unknownKeys;
        if (withUnknownKeys) {
            const QJsonDocument document = parseJsonText(bytes);
            if (document.isObject())
                unknownKeys = LibraryEntry::unknownKeys(document.object());
        }
        return EntryRead{ReadEntry{std::move(*entry), std::move(unknownKeys)}, EntryReadFault::none, {}};
    };
    if (text.isNull())
        return EntryRead{std::nullopt, EntryReadFault::other, QStringLiteral("the entry has no text")};
    if (const auto bytes = text.read())
        return entryOf(*bytes);
    if (!text.file())
        return EntryRead{std::nullopt, EntryReadFault::other, text.failure()};
    // A folder where the index belongs holds no version of it: the last one read, removed but
    // whole, is all there is of the library until a write meets the folder and stops. A store
    // that no longer follows the file (its writes stopped) keeps the version it read, too.
    const QFileInfo path(indexPath);
    if (ownVersion || (path.exists() && !path.isFile())) {
        if (const auto bytes = text.file()->read(text.offset(), text.size())) {
            EntryRead read = entryOf(*bytes);
            if (read.entry)
                return read;
        }
    }
    return EntryRead{std::nullopt, EntryReadFault::changedFile,
                     QStringLiteral("The file \"%1\" changed since the entry was found in it.").arg(indexPath)};
}

void LibraryStore::entryReadArrived(const QUuid& id, const StoredEntryText& text, const EntryRead& read)
{
    m_entryReads.remove(id);
    Record* record = m_records.find(id);
    // Read again from where the record's text lies now (a write landed, or the file was read
    // again), unless the record holds its entry by now.
    if (!record || !record->text.isSameAs(text)) {
        if (record && record->awaitingBase && !waitsForIndex())
            readEntryOnWorker(*record);
        scheduleServing();
        return;
    }
    if (!read.entry) {
        qCWarning(Logger::app()) << "Library entry not read where it was reason=" << read.reason;
        if (read.fault == EntryReadFault::changedFile && followsOutsideChanges()) {
            // Answered from the file as it is now, once the worker has read it.
            const bool waitedBefore = waitsForIndex();
            m_readsWaitForIndex = true;
            waitChanged(waitedBefore);
            const_cast<LibraryStore*>(this)->indexMayHaveChanged();
        } else {
            // An entry the index lists but that does not read is no entry anyone can open; its
            // edits wait for the file to change.
            answer(id, std::nullopt);
        }
        return;
    }
    auto entry = std::make_shared<const ReadEntry>(*read.entry);
    if (record->awaitingBase) {
        layEdits(*record, *entry);
        summarize(*record);
        Q_EMIT entryUpdated(id);
        Q_EMIT entriesChanged();
        writeWaitingCommits();
    } else {
        keepOpened(*record, std::move(entry));
    }
    serveRequests();
}

void LibraryStore::keepOpened(const Record& record, std::shared_ptr<const ReadEntry> entry) const
{
    // A detail that refreshes at every keystroke asks again and again; a few stay at hand.
    constexpr qsizetype kept = 2;
    const QUuid id = record.summary.id;
    record.opened = std::move(entry);
    m_openedOrder.removeAll(id);
    m_openedOrder.prepend(id);
    while (m_openedOrder.size() > kept) {
        // (A record that holds a change holds its entry whole anyway.)
        if (const Record* dropped = m_records.find(m_openedOrder.takeLast()))
            dropped->opened.reset();
    }
}

std::optional<LibraryEntrySummary> LibraryStore::summary(const QUuid& id) const
{
    if (const Record* record = m_records.find(id))
        return record->summary;
    return std::nullopt;
}

EntryTextSnapshot LibraryStore::textSnapshot(const QUuid& id) const
{
    const Record* record = m_records.find(id);
    return record ? snapshotOf(*record) : EntryTextSnapshot();
}

bool LibraryStore::holdsText(const QUuid& id) const
{
    const Record* record = m_records.find(id);
    return record && ((record->held && !record->awaitingBase) || record->text.isInMemory());
}

EntryTextSnapshot LibraryStore::snapshotOf(const Record& record) const
{
    if (record.held && !record.awaitingBase)
        return EntryTextSnapshot(*record.held);
    return EntryTextSnapshot(record.text);
}

QList<EntryTextSnapshot> LibraryStore::textSnapshots(const QList<QUuid>& ids) const
{
    QList<EntryTextSnapshot> snapshots;
    snapshots.reserve(ids.size());
    for (const QUuid& id : ids)
        snapshots.append(textSnapshot(id));
    return snapshots;
}

void LibraryStore::snapshotsUnreadable(qsizetype count, const QString& reason) const
{
    if (count <= 0)
        return;
    qCWarning(Logger::app()) << "Library entries not read where they were count=" << count << "reason=" << reason;
    const_cast<LibraryStore*>(this)->indexMayHaveChanged();
}

} // namespace kestrelink
