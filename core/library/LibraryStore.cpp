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

QString openFailed(const QString& description)
{
    return QStringLiteral("Could not open the library: ") + description;
}

bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1StringView(".") && name != QLatin1StringView("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

void stopRespondingMessages(LibraryEntry& entry, bool& changed)
{
    if (!entry.chatMessages)
        return;
    for (MeetingChatMessage& message : *entry.chatMessages) {
        if (message.state == MeetingChatMessage::State::responding) {
            message.state = MeetingChatMessage::State::stopped;
            changed = true;
        }
    }
}

// The seconds of sound an entry's files hold, read from the files: a recording cut short by
// a crash never had its length written.
double recordedSeconds(const LibraryStore& store, const LibraryEntry& entry)
{
    double seconds = 0;
    for (const QString& name : entry.audioFiles) {
        if (const auto path = store.audioFilePath(name, entry)) {
            const double file = AudioFileContent::recordedSeconds(*path).value_or(0);
            if (std::isfinite(file))
                seconds = std::max(seconds, file);
        }
    }
    return seconds;
}

// What a crash can leave behind in one entry, mended; true when something changed. A plan
// stays at version 1 until the user retries: only a real change counts, so that such an entry
// does not rewrite the index at every start.
bool repair(const LibraryStore& store, LibraryEntry& entry)
{
    bool changed = false;
    if (entry.status == LibraryEntry::Status::recording || entry.status == LibraryEntry::Status::transcribing) {
        // Only the files that were made: a track whose capture had delivered nothing yet has none.
        entry.audioFiles.removeIf([&](const QString& name) {
            const auto path = store.audioFilePath(name, entry);
            return path && !QFileInfo::exists(*path);
        });
        entry.status = LibraryEntry::Status::failed;
        // A recording killed before its first audio reached the disk has nothing to retry.
        entry.error = store.hasAudio(entry) ? LibraryStore::interruptedText : LibraryStore::lostText;
        if (entry.duration <= 0)
            entry.duration = recordedSeconds(store, entry);
        changed = true;
    }
    if (entry.transcriptionPlan && entry.transcriptionPlan->version == 1 && entry.transcriptionPlan->parts.size() > 1
        && (entry.status != LibraryEntry::Status::failed || entry.error != LibraryStore::rebuildText)) {
        entry.status = LibraryEntry::Status::failed;
        entry.error = LibraryStore::rebuildText;
        changed = true;
    }
    stopRespondingMessages(entry, changed);
    return changed;
}

// How often one save reads an index changed under it again before it gives up: whoever
// changed it keeps changing it.
constexpr int kRereads = 3;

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
    m_fileWork->setMaxThreadCount(1);
    m_readWork->setMaxThreadCount(1);
    m_entryReadWork->setMaxThreadCount(1);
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

void LibraryStore::load()
{
    // The progress file is read while the index is: in a library of years both take a while.
    // The progress store never creates the library folder, and exists whatever happens below.
    auto progress = std::async(std::launch::async, [folder = m_directory] { return VoiceProgressStore::read(folder); });
    struct ProgressStoreMade {
        LibraryStore& store;
        std::future<VoiceProgressStore::Loaded>& progress;
        void make()
        {
            if (!store.m_voiceProgress)
                store.m_voiceProgress = new VoiceProgressStore(store.m_directory, progress.get(), &store);
        }
        ~ProgressStoreMade() { make(); }
    } progressStore{*this, progress};

    if (const auto created = PrivateFolder::create(m_directory); !created) {
        setStorageError(openFailed(created.error()));
        return;
    }
    bool repaired = false;
    if (!takeLock()) {
        // Listed as the other process wrote it: its running recordings are not interrupted.
        if (QFileInfo::exists(indexPath())) {
            auto read = readIndex(indexPath());
            auto records = read ? recordsOf(*read, nullptr, repaired, m_directory, true)
                                : std::expected<RecordList, QString>(std::unexpected(read.error().reason));
            if (records) {
                m_disk->readAgain(read->file);
                m_records = std::move(*records);
                listChanged();
                Q_EMIT entriesChanged();
            } else
                qCWarning(Logger::app()) << "Read-only library index unreadable reason=" << records.error();
        }
        return;
    }
    m_folderStamp = FileStamp::ofPath(m_directory);
    // A library made by an older build, or on a system whose home folders everyone may read.
    if (const auto restricted = PrivateFolder::restrictToOwner(m_directory); !restricted)
        qCWarning(Logger::app()) << "Library folder left as it was reason=" << restricted.error();
    // Nothing of this store writes yet, so every temporary index is a dead run's.
    LibraryLeftovers::removeIndexTemporaries(m_directory);

    const bool indexExists = QFileInfo::exists(indexPath());
    bool duplicates = false;
    if (indexExists) {
        auto read = readIndex(indexPath());
        if (!read) {
            setStorageError(openFailed(read.error().reason));
            return;
        }
        const qsizetype listedInFile = read->outline.entries.size();
        auto records = recordsOf(*read, this, repaired, m_directory, m_readOnly, &m_duplicateCopies);
        if (!records) {
            setStorageError(openFailed(records.error()));
            return;
        }
        m_disk->readAgain(read->file);
        m_records = std::move(*records);
        listChanged();
        duplicates = m_records.size() < listedInFile;
        // The outline of ten thousand entries and more is freed on a worker, not in the open.
        m_readWork->start([outline = std::make_shared<LibraryIndexOutline>(std::move(read->outline))]() mutable {
            outline.reset();
        });
        for (const Record& record : std::as_const(m_records))
            m_diskIds.insert(record.summary.id);
        Q_EMIT entriesChanged();
    }
    progressStore.make();
    const qsizetype listed = m_records.size();
    const QStringList entryFiles = adoptUnlistedRecordings();
    const bool adopted = m_records.size() > listed;
    qCInfo(Logger::app()) << "Library loaded entries=" << listed << "repaired=" << repaired << "adopted=" << m_records.size() - listed;

    // An untouched index is left as the user's files had it, byte for byte; a first start
    // writes nothing until the first change. An index that lists an id twice is written with
    // it once, the other entries kept beside it.
    if (repaired || adopted) {
        if (const auto saved = saveIndex(); !saved) {
            setStorageError(openFailed(saved.error().failure.message));
            return;
        }
    } else if (duplicates && !m_readOnly) {
        // Nothing waits for it: the copies are kept and the index written on the writer's
        // thread, copies first.
        commitIndex(notSaved(QString()), true, {});
    }
    // Listed now: its "entry.json" would list it again after a later removal by hand.
    for (const QString& entryFile : entryFiles) {
        if (!QFile::remove(entryFile))
            qCWarning(Logger::app()) << "Entry file of a folder listed again left reason= could not remove" << entryFile;
    }
    if (!indexExists && !adopted) {
        m_voiceProgress->recordCredits(QList<LibraryEntry>{});
        return;
    }
    creditInBackground();
    sweepLeftoversInBackground();
}

std::expected<LibraryStore::RecordList, QString> LibraryStore::recordsOf(ReadIndex& read, const LibraryStore* repairing,
                                                                           bool& repaired, const QString& directory,
                                                                           bool readOnly,
                                                                           std::shared_ptr<DuplicateCopies>* deferCopies)
{
    RecordList records;
    records.reserve(read.outline.entries.size());
    QSet<QUuid> seen;
    seen.reserve(read.outline.entries.size());
    QList<qsizetype> duplicates;
    for (qsizetype i = 0; i < read.outline.entries.size(); ++i) {
        LibraryIndexOutline::Entry& outlined = read.outline.entries[i];
        const QUuid id = outlined.summary.id;
        if (seen.contains(id)) {
            duplicates.append(i);
            continue;
        }
        seen.insert(id);
        Record record;
        // The texts of unchanged entries are read from the file just read from now on.
        StoredEntryText text;
        if (outlined.offset >= 0)
            text = StoredEntryText(read.file, outlined.offset, outlined.size);
        // An entry whose text cannot be written back as it stands is written afresh.
        if (outlined.decoded) {
            record.held = std::move(*outlined.decoded);
            record.heldUnknownKeys = std::move(outlined.unknownKeys);
        }
        // What a crash may have left unfinished is mended on the whole entry.
        const bool mayNeedRepair = outlined.summary.status == LibraryEntry::Status::recording
            || outlined.summary.status == LibraryEntry::Status::transcribing || outlined.hasFirstVersionPlan
            || outlined.hasRespondingMessage;
        if (repairing && mayNeedRepair) {
            auto whole = record.held ? std::expected<LibraryEntry, QString>(*record.held) : EntryTextSnapshot(text).entry();
            if (!whole)
                return std::unexpected(whole.error());
            if (repair(*repairing, *whole)) {
                if (!record.held && outlined.hasUnknownKeys)
                    record.heldUnknownKeys = unknownKeysOf(text);
                record.held = std::move(*whole);
                record.ownChange = true;
                repaired = true;
            }
        }
        if (record.held) {
            record.summary = LibraryEntrySummary(*record.held);
        } else {
            record.summary = std::move(outlined.summary);
            record.text = std::move(text);
            record.storedUnknownKeys = outlined.hasUnknownKeys;
        }
        records.append(std::move(record));
    }
    if (!duplicates.isEmpty()) {
        QStringList ids;
        for (const qsizetype at : std::as_const(duplicates))
            ids.append(uuidText(read.outline.entries[at].summary.id));
        qCWarning(Logger::app()) << "Library index lists an id more than once ids=" << ids.join(QLatin1Char(','))
                                 << "the first is listed, the others kept beside the index";
        // A read-only store writes nothing: the file keeps them.
        if (!readOnly && deferCopies) {
            auto copies = std::make_shared<DuplicateCopies>();
            copies->directory = directory;
            copies->file = read.file;
            copies->outline.entries.reserve(duplicates.size());
            for (const qsizetype at : std::as_const(duplicates))
                copies->outline.entries.append(std::move(read.outline.entries[at]));
            *deferCopies = std::move(copies);
        } else if (!readOnly) {
            if (const auto kept = LibraryDuplicates::keep(directory, read.outline, *read.file, duplicates); !kept)
                return std::unexpected(kept.error());
        }
    }
    return records;
}

const std::expected<QString, QString>& LibraryStore::DuplicateCopies::keep()
{
    std::call_once(once, [this] {
        QList<qsizetype> positions(outline.entries.size());
        std::iota(positions.begin(), positions.end(), 0);
        kept = LibraryDuplicates::keep(directory, outline, *file, positions);
        outline = {};
    });
    return kept;
}

QStringList LibraryStore::adoptUnlistedRecordings()
{
    QHash<QUuid, QJsonObject> unknownKeys;
    QList<LibraryEntry> adopted =
        UnlistedRecordings::adopt(m_directory, [this](const QUuid& id) { return m_records.contains(id); }, &unknownKeys);
    QStringList entryFiles;
    // Newest first, as if each had been added when it was recorded. An entry put back from the
    // Trash is mended as one read from the index is.
    for (LibraryEntry& entry : adopted) {
        repair(*this, entry);
        const QString entryFile = QDir(folderPath(entry.id)).filePath(UnlistedRecordings::entryFileName);
        if (QFileInfo(entryFile).isFile())
            entryFiles.append(entryFile);
        insertRecord(0, changedRecord(entry, unknownKeys.value(entry.id)));
    }
    if (!adopted.isEmpty())
        Q_EMIT entriesChanged();
    return entryFiles;
}

// Every entry's folder is looked at, so this runs on a worker. An entry that starts being
// transcribed meanwhile is claimed first (`claimFromSweep`) and left alone from then on.
void LibraryStore::sweepLeftoversInBackground()
{
    struct Folder {
        QUuid id;
        QString path;
        bool transcriptComplete = false;
    };
    QList<Folder> folders;
    for (const Record& record : std::as_const(m_records)) {
        const LibraryEntrySummary& entry = record.summary;
        // Only recordings transcribed in parts have speech files.
        if (entry.kind != LibraryEntry::Kind::dictation && !entry.audioFiles.isEmpty())
            folders.append({entry.id, folderPath(entry.id), entry.status == LibraryEntry::Status::ready});
    }
    if (folders.isEmpty())
        return;
    m_sweep = std::make_shared<LeftoverSweep>();
    m_sweep->running = true;
    QThreadPool::globalInstance()->start([sweep = m_sweep, folders] {
        for (const Folder& folder : folders) {
            std::lock_guard lock(sweep->mutex);
            if (!sweep->claimed.contains(folder.id))
                LibraryLeftovers::removeSpeechFiles(folder.path, folder.transcriptComplete);
        }
        std::lock_guard lock(sweep->mutex);
        sweep->running = false;
    });
}

void LibraryStore::claimFromSweep(const LibraryEntry& entry)
{
    if (!m_sweep || entry.status != LibraryEntry::Status::transcribing)
        return;
    // Waits at most for the one folder being swept now.
    std::lock_guard lock(m_sweep->mutex);
    if (m_sweep->running)
        m_sweep->claimed.insert(entry.id);
}

// Counting the words of every transcript takes a while in a large library, and nothing waits
// for the result: the progress store takes it when it is ready. Only finished dictations count
// words, and only those not credited yet are read: the words of one already credited were
// counted when it was saved.
void LibraryStore::creditInBackground()
{
    struct Credited {
        LibraryEntrySummary summary;
        EntryTextSnapshot text;
    };
    const QHash<QUuid, VoiceCredit>& recorded = m_voiceProgress->progress().credits;
    QList<Credited> entries;
    entries.reserve(m_records.size());
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        const LibraryEntrySummary& summary = m_records.at(i).summary;
        if (!VoiceProgress::countsWords(summary))
            entries.append({summary, EntryTextSnapshot()});
        else if (!recorded.contains(summary.id))
            entries.append({summary, snapshotOf(m_records.at(i))});
    }
    auto promise = std::make_shared<QPromise<void>>();
    m_creditPass = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([this, entries = std::move(entries), promise] {
        VoiceProgress earned;
        for (const Credited& credited : entries) {
            QString transcript;
            if (!credited.text.isNull()) {
                auto whole = credited.text.entry();
                if (!whole) {
                    qCWarning(Logger::app()) << "Library entry not credited reason=" << whole.error();
                    continue;
                }
                transcript = std::move(whole->transcript);
            }
            earned.addCredits(credited.summary, transcript);
        }
        // What reading the index and this pass took is not needed again.
        returnFreedMemory();
        // The store waits for this pass before it goes, so it is still there.
        QMetaObject::invokeMethod(
            this, [this, earned] { m_voiceProgress->recordEarnedCredits(earned); }, Qt::QueuedConnection);
        promise->finish();
    });
}

bool LibraryStore::takeLock()
{
    const QString path = QDir(m_directory).filePath(QStringLiteral("library.lock"));
    m_lock = std::make_unique<LibraryLock>(path);
    switch (m_lock->acquire()) {
    case LibraryLock::Outcome::held:
        return true;
    case LibraryLock::Outcome::heldElsewhere:
        m_readOnly = true;
        qCWarning(Logger::app()) << "Library held by another process pid=" << m_lock->holderProcessId().value_or(0);
        setStorageError(PlatformTexts::libraryOpenInAnotherWindow());
        return false;
    case LibraryLock::Outcome::failed:
        break;
    }
    m_readOnly = true;
    qCWarning(Logger::app()) << "Library lock file unusable reason=" << m_lock->errorString();
    setStorageError(openFailed(QStringLiteral("The lock file \"%1\" could not be created.").arg(path)));
    return false;
}

std::expected<LibraryStore::ReadIndex, LibraryStore::UnreadableIndex> LibraryStore::readIndex(const QString& path)
{
    // Read through the descriptor that later reads of the entries use, so that both see one
    // version of the file; read again when it was rewritten while it was read.
    std::expected<std::shared_ptr<const LibraryIndexFile>, QString> file;
    std::expected<QByteArray, QString> data;
    for (int attempt = 0; attempt < 3; ++attempt) {
        file = LibraryIndexFile::open(path);
        if (!file)
            return std::unexpected(UnreadableIndex{file.error(), FileStamp::ofPath(path)});
        data = (*file)->readAll();
        if (!data)
            return std::unexpected(UnreadableIndex{data.error(), (*file)->stamp()});
        if ((*file)->isUnchanged())
            break;
    }
    auto outline = LibraryIndexOutline::fromJson(std::move(*data));
    if (!outline)
        return std::unexpected(UnreadableIndex{outline.error(), (*file)->stamp()});
    return ReadIndex{std::move(*outline), std::move(*file)};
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

bool LibraryStore::hasUnwrittenOwnChanges() const
{
    qsizetype stillOnDisk = 0;
    for (const Record& record : m_records) {
        if ((record.held && record.ownChange) || record.awaitingBase)
            return true;
        if (m_diskIds.contains(record.summary.id))
            ++stillOnDisk;
    }
    // An id on disk that no record lists is a removal not written yet.
    return stillOnDisk < m_diskIds.size();
}

bool LibraryStore::hasUnwrittenChanges() const
{
    if (m_readOnly)
        return false;
    if (m_writesStarted > m_writesTaken)
        return true;
    {
        const std::lock_guard lock(m_answers->mutex);
        if (!m_answers->answers.isEmpty())
            return true;
    }
    return hasUnwrittenOwnChanges();
}

bool LibraryStore::anyEdited() const
{
    return std::any_of(m_records.cbegin(), m_records.cend(), [](const Record& record) { return record.edited; });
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
        record->awaitingBase = true;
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

std::expected<std::shared_ptr<const LibraryStore::IndexLayout>, LibraryFailure> LibraryStore::layoutIndex(QSet<QUuid>& edited)
{
    // The lists of an earlier layout that no write holds any more are filled again: ten
    // thousand entries take most of a megabyte, and fresh memory costs a page fault per page.
    // A few are kept, since quick saves (a transcription's parts) overlap the writes before.
    std::shared_ptr<IndexLayout> layout;
    for (std::shared_ptr<IndexLayout>& kept : m_layouts) {
        if (kept && kept.use_count() == 1) {
            layout = kept;
            layout->ids.clear();
            layout->texts.clear();
            layout->carriedEdits.clear();
            break;
        }
    }
    if (!layout) {
        {
            const std::lock_guard lock(m_spareLayout->mutex);
            layout = std::move(m_spareLayout->layout);
        }
        if (!layout)
            layout = std::make_shared<IndexLayout>();
        m_layouts[m_nextLayout++ % m_layouts.size()] = layout;
        if (std::ranges::any_of(m_layouts, [](const auto& kept) { return !kept; }))
            prepareSpareLayout();
    }
    layout->ids.reserve(m_records.size());
    layout->texts.reserve(m_records.size());
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        Record& record = m_records[i];
        if (record.text.isNull() && record.held) {
            // Encoded by the writer's thread (or whoever needs the text first): a meeting with
            // its transcript and chat takes milliseconds, and a growing answer saves often.
            record.text = StoredEntryText::encodedOnUse(
                [entry = *record.held, unknownKeys = record.heldUnknownKeys] { return encodedText(entry, unknownKeys); });
        } else if (record.text.isNull()) {
            return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding,
                                                  QStringLiteral("An entry of the library has no text to write.")});
        }
        // An entry still being read goes as the file holds it; its edits wait for the next write.
        if (record.edited && !record.awaitingBase) {
            edited.insert(record.summary.id);
            record.edited = false;
        }
        if (record.hasEdits() && !record.awaitingBase)
            layout->carriedEdits.insert(record.summary.id, record.edits->last().number);
        layout->ids.append(record.summary.id);
        layout->texts.append(record.text);
    }
    layout->generation = m_disk->generation();
    return layout;
}

void LibraryStore::prepareSpareLayout()
{
    {
        const std::lock_guard lock(m_spareLayout->mutex);
        if (m_spareLayout->layout || m_spareLayout->preparing)
            return;
        m_spareLayout->preparing = true;
    }
    // Room for some entries more than there are now.
    const qsizetype capacity = m_records.size() + m_records.size() / 8 + 16;
    m_fileWork->start([spare = m_spareLayout, capacity] {
        auto layout = std::make_shared<IndexLayout>();
        // Filled and emptied: the lists keep the room, now in pages already touched.
        layout->ids.resize(capacity);
        layout->texts.resize(capacity);
        layout->ids.clear();
        layout->texts.clear();
        const std::lock_guard lock(spare->mutex);
        spare->layout = std::move(layout);
        spare->preparing = false;
    });
}

bool LibraryStore::isSameFolder(const QString& directory, const std::optional<FileStamp>& opened)
{
    if (!opened)
        return true;
    const auto now = FileStamp::ofPath(directory);
    return now && now->device == opened->device && now->inode == opened->inode;
}

LatestOnlyWriter<LibraryStore::IndexWrite>::Job LibraryStore::writeJob(std::shared_ptr<const IndexLayout> layout) const
{
    return [disk = m_disk, layout = std::move(layout), copies = m_duplicateCopies, directory = m_directory,
            folder = m_folderStamp](std::shared_ptr<void>&) -> IndexWrite {
        // Never into a library folder another program put in this one's place: it has a lock of
        // its own to be taken by whoever opens it.
        if (!isSameFolder(directory, folder))
            return std::unexpected(IndexWriteFailure{folderReplacedText, false, false, true});
        // The copies of ids listed twice are safe beside the index before a write leaves them out.
        if (copies) {
            if (const auto& kept = copies->keep(); !kept)
                return std::unexpected(IndexWriteFailure{kept.error(), !copies->file->isUnchanged(), false});
        }
        // Written piece by piece: joining them would copy the whole index once more.
        static const StoredEntryText open(QByteArrayLiteral("[")), separator(QByteArrayLiteral(",")),
            close(QByteArrayLiteral("]"));
        QList<StoredEntryText> pieces;
        pieces.reserve(layout->texts.size() * 2 + 1);
        pieces.append(open);
        for (qsizetype i = 0; i < layout->texts.size(); ++i) {
            if (i > 0)
                pieces.append(separator);
            pieces.append(layout->texts[i]);
        }
        pieces.append(close);
        auto written = LibraryIndexFileWriter::write(*disk, layout->generation, pieces, layout->ids);
        if (!written) {
            IndexWriteFailure failure = written.error();
            // Told here, on the writer's thread, so that the main thread looks at no file.
            const QFileInfo path(disk->path());
            failure.blocked = path.exists() && !path.isFile();
            return std::unexpected(failure);
        }
        // Where each entry landed: the piece after the bracket, then every second one.
        QList<qint64> offsets, sizes;
        offsets.reserve(layout->texts.size());
        sizes.reserve(layout->texts.size());
        for (qsizetype i = 0; i < layout->texts.size(); ++i) {
            offsets.append(written->offsets[1 + 2 * i]);
            sizes.append(written->sizes[1 + 2 * i]);
        }
        written->offsets = std::move(offsets);
        written->sizes = std::move(sizes);
        return LandedIndex{layout, std::move(*written)};
    };
}

void LibraryStore::rebase(const LandedIndex& landed)
{
    const IndexLayout& layout = *landed.layout;
    // Usually the list is still in the order written; otherwise each entry is found by its id.
    bool sameOrder = layout.ids.size() == m_records.size();
    for (qsizetype i = 0; sameOrder && i < m_records.size(); ++i)
        sameOrder = layout.ids[i] == m_records[i].summary.id;
    QHash<QUuid, qsizetype> positions;
    if (!sameOrder) {
        positions.reserve(layout.ids.size());
        for (qsizetype j = 0; j < layout.ids.size(); ++j)
            positions.insert(layout.ids[j], j);
    }
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        Record& record = m_records[i];
        const qsizetype position = sameOrder ? i : positions.value(record.summary.id, -1);
        if (position < 0)
            continue;
        if (record.text.isNull() || !record.text.isSameAs(layout.texts.at(position))) {
            // Changed again since: the edits the write carried are the file's now.
            if (const auto carried = layout.carriedEdits.constFind(record.summary.id); carried != layout.carriedEdits.cend())
                dropCarriedEdits(record, *carried);
            continue;
        }
        // The write carried the entry as it still is: read back from the file from now on, as
        // it was written; the entry just edited is kept at hand, since it is usually the one
        // being edited still. (An entry still being read keeps its edits: the write carried
        // the file's text of it.)
        if (record.held && !record.awaitingBase) {
            // The members this build does not know are read from the file from now on, for the
            // entry's next change.
            record.storedUnknownKeys = !record.heldUnknownKeys.isEmpty();
            auto entry = std::make_shared<const ReadEntry>(ReadEntry{std::move(*record.held), std::move(record.heldUnknownKeys)});
            record.held.reset();
            record.heldUnknownKeys = {};
            record.ownChange = false;
            record.edits.reset();
            record.opened.reset();
            keepOpened(record, std::move(entry));
        }
        record.text = StoredEntryText(landed.written.file, landed.written.offsets[position], landed.written.sizes[position]);
    }
}

std::expected<void, LibraryFailure> LibraryStore::save()
{
    const auto saved = saveIndex();
    if (!saved)
        return std::unexpected(saved.error().failure);
    return {};
}

std::expected<void, LibraryStore::SaveFailure> LibraryStore::saveIndex()
{
    if (m_readOnly)
        return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, PlatformTexts::libraryOpenInAnotherWindow()}, false});
    takeInAnswers();
    for (int rereads = 0;; ++rereads) {
        // Laid out on the file as it is: one that changed is read first.
        if (!meetIndex())
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, waitsForIndexText}, true});
        QSet<QUuid> edited;
        auto layout = layoutIndex(edited);
        if (!layout)
            return std::unexpected(SaveFailure{layout.error(), false});
        const quint64 write = ++m_writesStarted;
        IndexWrite written = m_writer->write(writeJob(std::move(*layout))).result();
        // The writes started before this one were answered first.
        takeInAnswers();
        const bool changedOnDisk = !written && written.error().changedOnDisk;
        const bool encoding = !written && written.error().encoding;
        const QString failure = written ? QString() : written.error().message;
        takeIn(WriteAnswer{write, edited, std::move(written)});
        if (failure.isNull())
            return {};
        if (encoding)
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::encoding, failure}, false});
        if (!changedOnDisk || refusesWrites() || indexBlocked())
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, failure}, false});
        if (rereads >= kRereads)
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, failure}, true});
    }
}

void LibraryStore::takeIn(const WriteAnswer& answer, bool newestLanded)
{
    ++m_writesTaken;
    if (answer.result) {
        // Credited from the entries held whole until the write landed.
        creditEdited(answer.edited);
        m_lastWritten = std::max(m_lastWritten, answer.write);
        // A newer write that landed in the same batch replaced this one's file already: the
        // records move onto that one's, which holds every text this one wrote that still
        // stands. Each move walks all records.
        if (!newestLanded)
            return;
        // (The answer of an older write may come after a newer one's.)
        if (answer.write == m_lastWritten) {
            // Most writes change entries, not which entries there are: looking each id up is
            // cheaper than building the set again.
            const QList<QUuid>& written = answer.result->layout->ids;
            const bool same = m_diskIds.size() == written.size()
                              && std::all_of(written.begin(), written.end(),
                                             [this](const QUuid& id) { return m_diskIds.contains(id); });
            if (!same) {
                m_diskIds.clear();
                m_diskIds.reserve(written.size());
                for (const QUuid& id : written)
                    m_diskIds.insert(id);
            }
        }
        rebase(*answer.result);
    } else if (answer.write >= m_lastWritten) {
        // The edits it carried wait for the next write (a later write that landed holds them).
        for (Record& record : m_records) {
            if (answer.edited.contains(record.summary.id))
                record.edited = true;
        }
    }
}

void LibraryStore::takeInAnswers()
{
    QList<WriteAnswer> answers;
    {
        const std::lock_guard lock(m_answers->mutex);
        answers = std::exchange(m_answers->answers, {});
    }
    std::sort(answers.begin(), answers.end(), [](const WriteAnswer& a, const WriteAnswer& b) { return a.write < b.write; });
    qsizetype newestLanded = -1;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        if (answers[i].result)
            newestLanded = i;
    }
    for (qsizetype i = 0; i < answers.size(); ++i)
        takeIn(answers[i], i == newestLanded);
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

void LibraryStore::commitEdits(std::function<void(bool written)> landed)
{
    commitIndex(notSaved(QString()), false, std::move(landed));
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

void LibraryStore::commitIndex(const QString& failurePrefix, bool force, std::function<void(bool written)> landed,
                               int rereads)
{
    const auto tell = [this, &landed](bool written) {
        if (landed)
            QMetaObject::invokeMethod(this, [landed, written] { landed(written); }, Qt::QueuedConnection);
    };
    if (refusesWrites()) {
        tell(false);
        return;
    }
    // With nothing staged, a caller that waits to hear has the index written as it stands.
    if (!landed && !force && !anyEdited())
        return;
    // Written on the file as it is: one that changed is read on a worker first, and one that
    // cannot be read is waited for. While the program ends, no event loop is left for either.
    if (m_ending)
        meetIndex();
    if (!readyToWrite()) {
        commitWhenReady(std::move(landed));
        return;
    }
    QSet<QUuid> edited;
    auto layout = layoutIndex(edited);
    if (!layout) {
        setStorageError(failurePrefix + layout.error().message);
        tell(false);
        return;
    }
    const quint64 write = ++m_writesStarted;
    // The store waits for its writes before it goes, so it is still there to hear of this one.
    m_writer->write(writeJob(std::move(*layout)), [this, answers = m_answers, write, edited, failurePrefix,
                                                   landed = std::move(landed), rereads](const IndexWrite& result) {
        {
            const std::lock_guard lock(answers->mutex);
            answers->answers.append(WriteAnswer{write, edited, result});
        }
        QMetaObject::invokeMethod(
            this, [this, write, result, failurePrefix, landed, rereads] { answered(write, result, failurePrefix, landed, rereads); },
            Qt::QueuedConnection);
    });
    // No event loop is left to write it later.
    if (m_ending)
        waitForEverything(true);
}

void LibraryStore::answered(quint64 write, const IndexWrite& result, const QString& failurePrefix,
                            const std::function<void(bool)>& landed, int rereads)
{
    // Its state was taken in with every answer that came before it, in order.
    takeInAnswers();
    if (!result && result.error().message == folderReplacedText) {
        if (m_followsFolder)
            folderReplaced();
    } else if (!result && write >= m_lastWritten) {
        const QString failure = result.error().message;
        // The index changed under the write: written again on the file as it is now. Writes
        // that were waiting behind the one that found the change hear of it too.
        if (result.error().changedOnDisk && !refusesWrites() && !result.error().blocked) {
            if (rereads < kRereads) {
                // Looked at and read on the worker; the write goes once that is taken in.
                indexMayHaveChanged();
                commitWhenReady([this, failurePrefix, landed, rereads](bool) {
                    commitIndex(failurePrefix, true, landed, rereads + 1);
                });
                return;
            }
            // Whoever changes it keeps changing it: the next change or commit tries again.
            qCWarning(Logger::app()) << "Library edits not written yet reason=" << failure;
        } else {
            qCWarning(Logger::app()) << "Library edits not written reason=" << failure;
            if (!refusesWrites())
                setStorageError(failurePrefix + failure);
        }
    }
    if (landed)
        landed(write <= m_lastWritten);
}

void LibraryStore::creditEdited(const QSet<QUuid>& ids)
{
    if (ids.isEmpty())
        return;
    // Entries changed since the last write that landed are held whole until one does.
    QList<LibraryEntry> edited;
    for (const Record& record : std::as_const(m_records)) {
        if (record.held && ids.contains(record.summary.id))
            edited.append(*record.held);
    }
    m_voiceProgress->recordCredits(edited);
}

void LibraryStore::finishWrites()
{
    m_ending = true;
    const bool deliver = QThread::currentThread() == thread();
    m_readWork->waitForDone();
    waitForEverything(deliver);
    takeInAnswers();
    if (hasUnwrittenOwnChanges() && !refusesWrites() && meetIndex()) {
        if (const auto saved = saveIndex(); !saved)
            qCWarning(Logger::app()) << "Library edits not written at the end reason=" << saved.error().failure.message;
    }
    waitForEverything(deliver);
    takeInAnswers();
    // Whatever is still not on disk is lost with the process: said, for whoever looks.
    if (hasUnwrittenOwnChanges() && !m_readOnly) {
        qsizetype changed = 0;
        for (const Record& record : std::as_const(m_records))
            changed += (record.held && record.ownChange) || record.awaitingBase ? 1 : 0;
        qCWarning(Logger::app()) << "Library changes not written at the end entries=" << changed << "reason="
                                 << (m_unreadable ? QStringLiteral("library.json in the library folder could not be read: ")
                                                        + m_unreadable->reason
                                                  : m_storageError.value_or(QStringLiteral("none given")));
    }
}

// `deliver`: what the writes and moves had to say is heard now, since no event loop is left to
// hand it over (a discarded dictation's folder goes once the index no longer lists it).
void LibraryStore::waitForEverything(bool deliver)
{
    // A round of answers may start more work (a folder's move after its index write).
    for (int round = 0; round < 4; ++round) {
        m_writer->waitForDone();
        m_fileWork->waitForDone();
        m_entryReadWork->waitForDone();
        if (!deliver || !QCoreApplication::instance())
            break;
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
    m_voiceProgress->waitForWrites();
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
