#include "core/library/LibraryStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/FreedMemory.h"
#include "core/common/JsonText.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"
#include "core/common/PrivateFolder.h"
#include "core/common/ReferenceDate.h"
#include "core/common/Trash.h"
#include "core/common/UuidText.h"
#include "core/library/AudioFileContent.h"
#include "core/library/LibraryDuplicates.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryIndexWatcher.h"
#include "core/library/LibraryLeftovers.h"
#include "core/library/LibraryLock.h"
#include "core/library/UnlistedRecordings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QStandardPaths>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <numeric>
#include <future>
#include <cmath>

namespace kestrelink {

namespace {

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1StringView(".") && name != QLatin1StringView("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

QString LibraryStore::notSaved(const QString& description)
{
    return QStringLiteral("Could not save the library: ") + description;
}

QJsonObject LibraryStore::unknownKeysOf(const StoredEntryText& text)
{
    const auto read = text.read();
    if (!read)
        return {};
    const QJsonDocument document = parseJsonText(*read);
    return document.isObject() ? LibraryEntry::unknownKeys(document.object()) : QJsonObject();
}

LibraryStore::LibraryStore(const QString& directory, QObject* parent)
    : LibraryStore(directory, std::function<void()>(), parent)
{
}

LibraryStore::LibraryStore(const QString& directory, std::function<void()> beforeEachIndexWrite, QObject* parent)
    : QObject(parent), m_directory(directory), m_answers(std::make_shared<AnswerBox>()),
      m_writer(std::make_unique<LatestOnlyWriter<IndexWrite>>(std::move(beforeEachIndexWrite))),
      m_fileWork(std::make_unique<QThreadPool>())
{
    m_readWork = std::make_unique<QThreadPool>();
    m_entryReadWork = std::make_unique<QThreadPool>();
    // One thread each, kept: it keeps the priority its work set (a new one would start at the
    // interface thread's).
    for (QThreadPool* pool : {m_fileWork.get(), m_readWork.get(), m_entryReadWork.get()}) {
        pool->setMaxThreadCount(1);
        pool->setExpiryTimeout(-1);
    }
    m_disk = std::make_shared<LibraryIndexOnDisk>(indexPath());
    load();
    prepareSpareLayout();
    // From here on an outside change is noticed when it happens; a store that could not open
    // its library has nothing to follow.
    if (!m_writesStopped || m_readOnly) {
        m_watcher = new LibraryIndexWatcher(indexPath(), this);
        connect(m_watcher, &LibraryIndexWatcher::settled, this, &LibraryStore::lookAtIndex);
    }
    // Typed edits still staged are written before the program ends, and so is whatever is
    // committed after this, while the program ends.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &LibraryStore::finishWrites);
}

// The lock goes with the store, after the last write.
LibraryStore::~LibraryStore()
{
    m_ending = true;
    m_readWork->waitForDone();
    m_entryReadWork->waitForDone();
    waitForEverything(false);
    takeInAnswers();
    if (hasUnwrittenOwnChanges() && !refusesWrites() && !m_unreadable && !indexMoved()) {
        if (const auto saved = saveIndex(); !saved)
            qCWarning(Logger::app()) << "Library edits not written at the end reason=" << saved.error().failure.message;
    }
    waitForEverything(false);
    m_creditPass.waitForFinished();
}

QString LibraryStore::defaultDirectory()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("Kestrelink/Library"));
}

LibraryStore& LibraryStore::shared()
{
    // Lives for the whole process, like the application itself.
    static LibraryStore* const store = new LibraryStore(defaultDirectory());
    return *store;
}

QString LibraryStore::indexPath() const
{
    return QDir(m_directory).filePath(QStringLiteral("library.json"));
}

QString LibraryStore::folderPath(const QUuid& id) const
{
    return QDir(m_directory).filePath(uuidText(id));
}

const QList<LibraryEntrySummary>& LibraryStore::entries() const
{
    if (m_entriesStale) {
        QList<LibraryEntrySummary> summaries;
        summaries.reserve(m_records.size());
        for (const Record& record : m_records)
            summaries.append(record.summary);
        m_entries = std::move(summaries);
        m_entriesStale = false;
    }
    return m_entries;
}

void LibraryStore::listChanged() const
{
    m_entriesStale = true;
}

std::expected<QJsonObject, QString> LibraryStore::encode(const LibraryEntry& entry, const QJsonObject& unknownKeys)
{
    auto object = entry.toJson();
    if (!object)
        return object;
    for (auto member = unknownKeys.constBegin(); member != unknownKeys.constEnd(); ++member)
        object->insert(member.key(), member.value());
    return object;
}

std::expected<QByteArray, QString> LibraryStore::encodedText(const LibraryEntry& entry, const QJsonObject& unknownKeys)
{
    const auto object = encode(entry, unknownKeys);
    if (!object)
        return std::unexpected(object.error());
    return compactJsonText(QJsonDocument(*object));
}

std::expected<QByteArray, LibraryFailure> LibraryStore::currentText(const QUuid& id)
{
    const auto notListed = [] {
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem,
                                              QStringLiteral("The entry is no longer in the library index.")});
    };
    // Laid on the file as it is, with the edited entries read.
    const bool readable = meetIndex();
    for (int attempt = 0;; ++attempt) {
        const Record* record = m_records.find(id);
        if (!record)
            return notListed();
        if (record->held && record->text.isNull()) {
            auto text = encodedText(*record->held, record->heldUnknownKeys);
            if (!text)
                return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding, text.error()});
            return std::move(*text);
        }
        if (record->text.isInMemory()) {
            if (const QString failure = record->text.failure(); !failure.isNull())
                return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding, failure});
            return record->text.bytes();
        }
        // Only the entry's own bytes go on: a range of a version rewritten since may hold others.
        const EntryRead read = readEntry(id, record->text, record->storedUnknownKeys, indexPath());
        if (read.entry) {
            auto text = encodedText(read.entry->entry, read.entry->unknownKeys);
            if (!text)
                return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding, text.error()});
            return std::move(*text);
        }
        qCWarning(Logger::app()) << "Library entry not read where it was reason=" << read.reason;
        // The file changed under the read: answered from it once it is in.
        if (attempt > 0 || !readable || read.fault != EntryReadFault::changedFile || !meetIndex())
            return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem,
                                                  m_unreadable ? waitsForIndexText : read.reason});
    }
}

void LibraryStore::setStorageError(const QString& error)
{
    qCWarning(Logger::app()) << "Library storage error" << error;
    m_storageError = error;
    m_writesStopped = true;
    Q_EMIT storageErrorChanged();
}

LibraryStore::Record LibraryStore::changedRecord(const LibraryEntry& entry, QJsonObject unknownKeys)
{
    Record record;
    record.summary = LibraryEntrySummary(entry);
    record.summary.revision = ++m_revisions;
    record.held = entry;
    record.heldUnknownKeys = std::move(unknownKeys);
    record.ownChange = true;
    return record;
}

void LibraryStore::insertRecord(qsizetype index, Record record)
{
    m_records.insert(index, std::move(record));
    // Kept in step rather than made again: ten thousand summaries take milliseconds to copy.
    if (!m_entriesStale)
        m_entries.insert(index, m_records[index].summary);
}

void LibraryStore::removeRecord(qsizetype index)
{
    m_records.removeAt(index);
    if (!m_entriesStale)
        m_entries.removeAt(index);
}

LibraryStore::Placement LibraryStore::place(const LibraryEntry& entry)
{
    Record* record = m_records.find(entry.id);
    if (!record) {
        insertRecord(0, changedRecord(entry, {}));
        return Placement{};
    }
    Placement placement{m_records.positionOf(entry.id), *record};
    // A whole entry over a listed one is an edit that sets every member: laid on the entry as
    // the index holds it, with the members this build does not know.
    if (!record->edits)
        record->edits = QList<StagedEdit>();
    record->edits->append(StagedEdit{++m_edits, EntryEdit::whole(entry)});
    record->edited = true;
    if (record->held && !record->awaitingBase) {
        *record->held = entry;
        record->ownChange = true;
        record->text = StoredEntryText();
    } else if (record->opened && !record->awaitingBase) {
        layEdits(*record, *record->opened);
    } else if (!record->storedUnknownKeys && !record->awaitingBase) {
        // Nothing of the stored entry survives a whole replacement but members this build does
        // not know, and it has none: no read needed.
        layEdits(*record, ReadEntry{entry, {}});
    } else {
        awaitBase(*record);
        readAwaitedBases();
        return placement;
    }
    m_openedOrder.removeAll(entry.id);
    record->opened.reset();
    summarize(*record);
    return placement;
}

void LibraryStore::takeBack(const Placement& placement)
{
    if (!placement.replaced) {
        removeRecord(placement.index);
        return;
    }
    m_records[placement.index] = *placement.replaced;
    m_records[placement.index].opened.reset();
    if (!m_entriesStale)
        m_entries[placement.index] = placement.replaced->summary;
}

void LibraryStore::removeEntries(const QUuid& id)
{
    // Ids are listed once.
    if (const qsizetype index = m_records.positionOf(id); index >= 0)
        removeRecord(index);
    m_openedOrder.removeAll(id);
    m_audioAnswers.remove(id);
}

bool LibraryStore::upsert(const LibraryEntry& entry)
{
    if (refusesWrites() || !meetIndex())
        return false;
    claimFromSweep(entry);
    const Placement placement = place(entry);
    const bool added = !placement.replaced;
    const quint64 generation = m_disk->generation();
    if (const auto saved = saveIndex(); !saved) {
        // Over an index read again meanwhile the change stays listed: what it would take back
        // is gone.
        if (m_disk->generation() == generation)
            takeBack(placement);
        if (!saved.error().unreadable)
            setStorageError(notSaved(saved.error().failure.message));
        return false;
    }
    // Another program may have taken the entry out while it was saved: the index read again
    // then does not list it, and neither does the file.
    if (!m_diskIds.contains(entry.id)) {
        qCWarning(Logger::app()) << "Library entry not saved: removed from the index by another program meanwhile";
        return false;
    }
    if (added)
        Q_EMIT entryAdded(entry.id);
    else
        Q_EMIT entryUpdated(entry.id);
    Q_EMIT entriesChanged();
    m_voiceProgress->recordCredits(QList<LibraryEntry>{entry});
    return true;
}

void LibraryStore::addEntry(const LibraryEntry& entry, std::function<void(bool written)> landed)
{
    if (!stageNewEntry(entry)) {
        if (landed)
            QMetaObject::invokeMethod(this, [landed] { landed(false); }, Qt::QueuedConnection);
        return;
    }
    const QUuid id = entry.id;
    commitEdits([this, id, landed = std::move(landed)](bool written) {
        // Refused: the entry leaves the list as a waiting save would have left it out.
        if (!written && m_records.contains(id)) {
            removeEntries(id);
            Q_EMIT entryRemoved(id);
            Q_EMIT entriesChanged();
        }
        if (landed)
            landed(written);
    });
}

std::expected<QString, LibraryFailure> LibraryStore::folder(const QUuid& id) const
{
    const QString path = folderPath(id);
    if (m_readOnly) {
        if (QFileInfo(path).isDir())
            return path;
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, PlatformTexts::libraryOpenInAnotherWindow()});
    }
    if (const auto created = PrivateFolder::create(path); !created)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, created.error()});
    return path;
}

std::expected<LibraryEntry, LibraryFailure>
LibraryStore::createDictationEntry(const std::optional<QString>& sourceApp)
{
    auto entry = prepareDictationEntry(sourceApp);
    if (!entry)
        return entry;
    if (!upsert(*entry)) {
        return std::unexpected(LibraryFailure{
            LibraryFailure::Kind::notSaved,
            m_storageError.value_or(QStringLiteral("Could not save the recording."))});
    }
    return entry;
}

std::expected<LibraryEntry, LibraryFailure>
LibraryStore::prepareDictationEntry(const std::optional<QString>& sourceApp)
{
    if (refusesWrites() || m_unreadable)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::notSaved, m_storageError.value_or(waitsForIndexText)});
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.date = ReferenceDate::now();
    entry.kind = LibraryEntry::Kind::dictation;
    entry.title = QStringLiteral("Saved dictation");
    entry.status = LibraryEntry::Status::recording;
    entry.audioFiles = {QStringLiteral("dictation.m4a")};
    entry.sourceApp = sourceApp;
    if (const auto created = folder(entry.id); !created)
        return std::unexpected(created.error());
    return entry;
}

void LibraryStore::discardPreparedDictation(const QUuid& id)
{
    if (m_readOnly || m_records.contains(id))
        return;
    LibraryEntry prepared;
    prepared.id = id;
    prepared.audioFiles = {QStringLiteral("dictation.m4a")};
    const QString path = folderPath(id);
    if (QFileInfo(path).isDir() && !hasAudio(prepared))
        QDir(path).removeRecursively();
}

namespace {

// Writes the entry alone into its folder and moves the folder to the Trash: what the Trash
// holds can be put back with everything it needs.
std::expected<void, LibraryFailure> moveWithEntryFile(const QString& folder, const QByteArray& entryText)
{
    if (const auto created = PrivateFolder::create(folder); !created)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, created.error()});
    if (const auto written = AtomicFile::write(QDir(folder).filePath(QStringLiteral("entry.json")), entryText); !written)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, written.error()});
    if (const auto moved = Trash::moveToTrash(folder); !moved)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, moved.error()});
    return {};
}

} // namespace

std::expected<QByteArray, QString> LibraryStore::entryFileText(const Record& record, const QString& indexPath)
{
    if (record.held && !record.awaitingBase)
        return encodedText(*record.held, record.heldUnknownKeys);
    if (record.opened && !record.awaitingBase)
        return encodedText(record.opened->entry, record.opened->unknownKeys);
    const EntryRead read = readEntry(record.summary.id, record.text, record.storedUnknownKeys, indexPath);
    if (!read.entry)
        return std::unexpected(read.reason);
    return encodedText(read.entry->entry, read.entry->unknownKeys);
}

void LibraryStore::discardUnfinishedDictation(const QUuid& id)
{
    if (refusesWrites())
        return;
    const qsizetype position = m_records.positionOf(id);
    if (position < 0)
        return;
    const LibraryEntrySummary found = m_records[position].summary;
    if (found.kind != LibraryEntry::Kind::dictation || found.status != LibraryEntry::Status::recording
        || found.hasTranscript)
        return;
    // What goes back into the list if the index cannot be written, and what the Trash gets
    // with the folder (read on the worker that moves it).
    Record record = m_records[position];
    record.edited = false;
    removeEntries(id);
    Q_EMIT entryRemoved(id);
    Q_EMIT entriesChanged();

    const QString failure = QStringLiteral("Could not update the library: ");
    commitIndex(failure, true, [this, record, position, generation = m_disk->generation()](bool written) {
        const QUuid id = record.summary.id;
        if (!written) {
            // The index still lists it, and so does the store again; the folder stays. (Not
            // over an index read again meanwhile: its text was in the version replaced.)
            if (!m_records.contains(id) && m_disk->generation() == generation) {
                Record back = record;
                back.opened.reset();
                insertRecord(std::min(position, m_records.size()), std::move(back));
                Q_EMIT entryAdded(id);
                Q_EMIT entriesChanged();
            }
            return;
        }
        const QString path = folderPath(id);
        m_audioAnswers.remove(id);
        m_fileWork->start([path, record, index = indexPath()] {
            const QStringList& files = record.summary.audioFiles;
            if (!QFileInfo::exists(path))
                return;
            const bool hasAudio = std::any_of(files.cbegin(), files.cend(), [&](const QString& name) {
                return isPlainFileName(name) && AudioFileContent::holdsAudio(QDir(path).filePath(name));
            });
            // A recording that captured sound goes to the Trash, where the user can still find
            // it; only a folder without any audio is deleted.
            if (!hasAudio) {
                QDir(path).removeRecursively();
                return;
            }
            const auto entryText = entryFileText(record, index);
            if (!entryText) {
                qCWarning(Logger::app()) << "Discarded dictation folder kept reason=" << entryText.error();
                return;
            }
            if (const auto moved = moveWithEntryFile(path, *entryText); !moved)
                qCWarning(Logger::app()) << "Discarded dictation folder kept reason=" << moved.error().message;
        });
    });
}

void LibraryStore::addTextEntry(const QString& text, LibraryEntry::Kind kind)
{
    if (text.trimmed().isEmpty())
        return;
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.date = ReferenceDate::now();
    entry.kind = kind;
    entry.title = titleFromText(text);
    entry.transcript = text;
    entry.status = LibraryEntry::Status::ready;
    addEntry(entry);
}

std::expected<void, LibraryFailure> LibraryStore::restore(const LibraryEntry& restored,
                                                          const QString& stagedFolder)
{
    LibraryEntry entry = restored;
    bool changed = false;
    stopRespondingMessages(entry, changed);
    // (Whether the index lists the entry is not known while it is read again or cannot be read.)
    if (refusesWrites() || waitsForIndex() || m_records.contains(entry.id)) {
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::restoreRefused,
                                              QStringLiteral("The local library cannot accept this backup yet.")});
    }
    const QString destination = folderPath(entry.id);
    const QFileInfo destinationInfo(destination);
    if (destinationInfo.exists() || destinationInfo.isSymLink())
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::unsafeFile, LibraryFailure::unsafeFileText});
    // Within the library's own file system: a rename, not a copy.
    if (!QDir().rename(stagedFolder, destination)) {
        return std::unexpected(LibraryFailure{
            LibraryFailure::Kind::fileSystem,
            QStringLiteral("The folder \"%1\" could not be moved to \"%2\".").arg(stagedFolder, destination)});
    }
    if (const auto restricted = PrivateFolder::restrictToOwner(destination); !restricted)
        qCWarning(Logger::app()) << "Restored folder left as it was reason=" << restricted.error();
    addEntry(entry, [this, destination](bool written) {
        // Nothing stray is left where the same backup may be restored again.
        if (!written)
            m_fileWork->start([destination] { QDir(destination).removeRecursively(); });
    });
    return {};
}

std::expected<void, LibraryFailure> LibraryStore::writeEntryFile(const QByteArray& text, const QString& folderPath) const
{
    if (const auto written = AtomicFile::write(QDir(folderPath).filePath(QStringLiteral("entry.json")), text); !written)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, written.error()});
    return {};
}

std::expected<void, LibraryFailure> LibraryStore::moveFolderToTrash(const QString& path) const
{
    if (const auto moved = Trash::moveToTrash(path); !moved)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, moved.error()});
    return {};
}

std::expected<void, LibraryFailure> LibraryStore::trash(const QUuid& id)
{
    if (refusesWrites())
        return {};
    if (!meetIndex())
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, waitsForIndexText});
    if (!m_records.contains(id))
        return {};
    const auto text = currentText(id);
    if (!text) {
        // The index as it is now no longer lists it: it went from the list with the read.
        if (!m_records.contains(id))
            return {};
        return std::unexpected(text.error());
    }
    const auto path = folder(id);
    if (!path)
        return std::unexpected(path.error());
    if (const auto written = writeEntryFile(*text, *path); !written)
        return std::unexpected(written.error());
    if (const auto moved = moveFolderToTrash(*path); !moved)
        return std::unexpected(moved.error());

    // The move is synchronous, so nothing ran in between; the refusal is checked again all
    // the same, because writing the index of a refusing store could overwrite an unreadable one.
    removeEntries(id);
    Q_EMIT entryRemoved(id);
    Q_EMIT entriesChanged();
    if (refusesWrites())
        return {};
    if (const auto saved = saveIndex(); !saved) {
        // A file that cannot be read now gets the removal once it reads.
        if (!saved.error().unreadable)
            setStorageError(QStringLiteral("The item was moved to Trash, but the library index could not update: ")
                            + saved.error().failure.message);
        return std::unexpected(saved.error().failure);
    }
    return {};
}

void LibraryStore::trash(const QUuid& id, TrashDone done)
{
    const auto tell = [this, &done](const std::expected<void, LibraryFailure>& result) {
        if (done)
            QMetaObject::invokeMethod(this, [done, result] { done(result); }, Qt::QueuedConnection);
    };
    if (refusesWrites()) {
        tell({});
        return;
    }
    // A second request for an entry on its way hears that it is done: the first one removes it.
    if (!m_records.contains(id) || m_trashing.contains(id)) {
        tell({});
        return;
    }
    m_trashing.insert(id);
    // The folder takes the entry as it stands with it; while the index is read again or cannot
    // be read, that waits for it.
    requestReadEntry(id, this, [this, id, done](const std::optional<ReadEntry>& entry) {
        if (!entry) {
            // The index as it is now no longer lists it: it went from the list with the read.
            m_trashing.remove(id);
            if (done)
                done({});
            return;
        }
        // The store waits for its file work before it goes, so it is still there to hear of it.
        m_fileWork->start([this, id, path = folderPath(id), entry = *entry, done] {
            const auto text = encodedText(entry.entry, entry.unknownKeys);
            const auto moved = text ? moveWithEntryFile(path, *text)
                                    : std::expected<void, LibraryFailure>(std::unexpected(
                                          LibraryFailure{LibraryFailure::Kind::encoding, text.error()}));
            QMetaObject::invokeMethod(this, [this, id, moved, done] { trashMoved(id, moved, done); }, Qt::QueuedConnection);
        });
    });
}

void LibraryStore::trashMoved(const QUuid& id, const std::expected<void, LibraryFailure>& moved, const TrashDone& done)
{
    m_trashing.remove(id);
    if (moved) {
        // Other changes may have come meanwhile; the list as it is now loses this entry.
        removeEntries(id);
        Q_EMIT entryRemoved(id);
        Q_EMIT entriesChanged();
        // Writing the index of a store that started refusing meanwhile could overwrite an
        // unreadable one.
        if (!refusesWrites())
            commitIndex(QStringLiteral("The item was moved to Trash, but the library index could not update: "), true, {});
    }
    if (done)
        done(moved);
}

std::optional<QString> LibraryStore::audioFilePath(const QString& name, const LibraryEntrySummary& entry) const
{
    if (!isPlainFileName(name))
        return std::nullopt;
    return QDir(folderPath(entry.id)).filePath(name);
}

bool LibraryStore::audioFileHasContent(const QString& name, const LibraryEntrySummary& entry) const
{
    const auto path = audioFilePath(name, entry);
    return path && AudioFileContent::holdsAudio(*path);
}

bool LibraryStore::hasAudio(const LibraryEntrySummary& entry) const
{
    QList<std::pair<qint64, qint64>> stamps;
    stamps.reserve(entry.audioFiles.size());
    for (const QString& name : entry.audioFiles) {
        const auto path = audioFilePath(name, entry);
        const QFileInfo file(path.value_or(QString()));
        stamps.append(path && file.exists()
                          ? std::pair{file.size(), file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch()}
                          : std::pair{qint64(-1), qint64(-1)});
    }
    AudioAnswer& answer = m_audioAnswers[entry.id];
    if (answer.files != entry.audioFiles || answer.stamps != stamps) {
        answer.files = entry.audioFiles;
        answer.stamps = std::move(stamps);
        answer.hasAudio = std::any_of(entry.audioFiles.cbegin(), entry.audioFiles.cend(),
                                      [&](const QString& name) { return audioFileHasContent(name, entry); });
    }
    return answer.hasAudio;
}

} // namespace kestrelink
