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

QString notSaved(const QString& description)
{
    return QStringLiteral("Could not save the library: ") + description;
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

// The index on disk is no longer the version the library's state stands on.
bool indexChangedOnDisk(const LibraryIndexOnDisk& disk)
{
    if (const auto current = disk.current())
        return !current->isUnchanged() || !current->isWhatThePathHolds();
    return QFileInfo::exists(disk.path()) || QFileInfo(disk.path()).isSymLink();
}

// The members of a stored entry that this build does not know, read from its text.
QJsonObject unknownKeysOf(const StoredEntryText& text)
{
    const auto read = text.read();
    if (!read)
        return {};
    const QJsonDocument document = parseJsonText(*read);
    return document.isObject() ? LibraryEntry::unknownKeys(document.object()) : QJsonObject();
}

} // namespace

LibraryStore::LibraryStore(const QString& directory, QObject* parent)
    : LibraryStore(directory, std::function<void()>(), parent)
{
}

LibraryStore::LibraryStore(const QString& directory, std::function<void()> beforeEachIndexWrite, QObject* parent)
    : QObject(parent), m_directory(directory), m_answers(std::make_shared<AnswerBox>()),
      m_writer(std::make_unique<LatestOnlyWriter<IndexWrite>>(std::move(beforeEachIndexWrite))),
      m_fileWork(std::make_unique<QThreadPool>())
{
    m_fileWork->setMaxThreadCount(1);
    m_disk = std::make_shared<LibraryIndexOnDisk>(indexPath());
    load();
    prepareSpareLayout();
    // Typed edits still staged are written before the program ends, and so is whatever is
    // committed after this, while the program ends.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &LibraryStore::finishWrites);
}

// The lock goes with the store, after the last write.
LibraryStore::~LibraryStore()
{
    m_ending = true;
    waitForEverything(false);
    takeInAnswers();
    if (hasUnwrittenOwnChanges() && !m_readOnly && !m_storageError) {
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

QString LibraryStore::duplicatesPath() const
{
    return QDir(m_directory).filePath(QStringLiteral("library.duplicates.json"));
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
            auto read = readIndex();
            auto records = read ? recordsOf(*read, false, repaired)
                                : std::expected<RecordList, QString>(std::unexpected(read.error()));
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
    // A library made by an older build, or on a system whose home folders everyone may read.
    if (const auto restricted = PrivateFolder::restrictToOwner(m_directory); !restricted)
        qCWarning(Logger::app()) << "Library folder left as it was reason=" << restricted.error();
    // Nothing of this store writes yet, so every temporary index is a dead run's.
    LibraryLeftovers::removeIndexTemporaries(m_directory);

    const bool indexExists = QFileInfo::exists(indexPath());
    bool duplicates = false;
    if (indexExists) {
        auto read = readIndex();
        if (!read) {
            setStorageError(openFailed(read.error()));
            return;
        }
        const qsizetype listedInFile = read->outline.entries.size();
        auto records = recordsOf(*read, true, repaired);
        if (!records) {
            setStorageError(openFailed(records.error()));
            return;
        }
        m_disk->readAgain(read->file);
        m_records = std::move(*records);
        listChanged();
        duplicates = m_records.size() < listedInFile;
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
    if (repaired || adopted || duplicates) {
        if (const auto saved = saveIndex(); !saved) {
            setStorageError(openFailed(saved.error().failure.message));
            return;
        }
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

std::expected<LibraryStore::RecordList, QString> LibraryStore::recordsOf(ReadIndex& read, bool repairing,
                                                                           bool& repaired)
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
            if (repair(*this, *whole)) {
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
                                 << "the first is listed, the others kept in" << duplicatesPath();
        // A read-only store writes nothing: the file keeps them.
        if (!m_readOnly) {
            if (const auto kept = keepDuplicates(read, duplicates); !kept)
                return std::unexpected(kept.error());
        }
    }
    return records;
}

std::expected<void, QString> LibraryStore::keepDuplicates(const ReadIndex& read, const QList<qsizetype>& duplicates) const
{
    if (const auto kept = LibraryDuplicates::keep(m_directory, read.outline, *read.file, duplicates); !kept)
        return std::unexpected(kept.error());
    return {};
}

QStringList LibraryStore::adoptUnlistedRecordings()
{
    QHash<QUuid, QJsonObject> unknownKeys;
    QList<LibraryEntry> adopted =
        UnlistedRecordings::adopt(m_directory, [this](const QUuid& id) { return indexOf(id) >= 0; }, &unknownKeys);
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
            entries.append({summary, snapshotAt(i)});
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

std::expected<LibraryStore::ReadIndex, QString> LibraryStore::readIndex()
{
    // Read through the descriptor that later reads of the entries use, so that both see one
    // version of the file; read again when it was rewritten while it was read.
    std::expected<std::shared_ptr<const LibraryIndexFile>, QString> file;
    std::expected<QByteArray, QString> data;
    for (int attempt = 0; attempt < 3; ++attempt) {
        file = LibraryIndexFile::open(indexPath());
        if (!file)
            return std::unexpected(file.error());
        data = (*file)->readAll();
        if (!data)
            return std::unexpected(data.error());
        if ((*file)->isUnchanged())
            break;
    }
    auto outline = LibraryIndexOutline::fromJson(std::move(*data));
    if (!outline)
        return std::unexpected(outline.error());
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

// ---- the gate

const LibraryStore::TurnRead& LibraryStore::readForTurn() const
{
    if (!m_turnRead) {
        auto* store = const_cast<LibraryStore*>(this);
        TurnRead turn{store->readIndex(), {}};
        if (turn.read) {
            const QList<LibraryIndexOutline::Entry>& outlined = turn.read->outline.entries;
            turn.positions.reserve(outlined.size());
            // The first of an id listed twice is the entry, as when the index is taken in.
            for (qsizetype i = outlined.size() - 1; i >= 0; --i)
                turn.positions.insert(outlined[i].summary.id, i);
        } else {
            qCWarning(Logger::app()) << "Library index read again and unreadable reason=" << turn.read.error();
        }
        m_turnRead = std::move(turn);
        // What it holds becomes the library's state once whoever asked has its answer.
        QMetaObject::invokeMethod(store, [store] { store->takeInTurnRead(); }, Qt::QueuedConnection);
    }
    return *m_turnRead;
}

void LibraryStore::takeInTurnRead()
{
    if (!m_turnRead)
        return;
    TurnRead turn = std::move(*m_turnRead);
    m_turnRead.reset();
    if (!turn.read) {
        // Writes find it unreadable and refuse; a read left without an answer says so now.
        if (!m_storageError && turn.unanswered)
            setStorageError(QStringLiteral("Could not read the library: ") + turn.read.error(), true);
        return;
    }
    // A store that writes no more for another reason keeps what it listed.
    if (m_storageError && !m_unreadableIndex)
        return;
    // The state stands on the file as it is (the failed reads were of an older version, held
    // by a reader that started before the last read): nothing to take in.
    if (!m_storageError && !indexChangedOnDisk(*m_disk))
        return;
    const auto reread = readChangedIndex(std::move(turn.read));
    if (!reread) {
        if (!m_storageError)
            setStorageError(QStringLiteral("Could not read the library: ") + reread.error(), true);
        return;
    }
    if (m_storageError && m_unreadableIndex) {
        clearUnreadable();
        // What this run kept while it could not write goes now.
        if (hasUnwrittenOwnChanges())
            commitIndex(notSaved(QString()), true, {});
    }
}

const LibraryIndexOutline::Entry* LibraryStore::turnEntry(const QUuid& id, std::shared_ptr<const LibraryIndexFile>& file) const
{
    const TurnRead& turn = readForTurn();
    if (!turn.read)
        return nullptr;
    const qsizetype position = turn.positions.value(id, -1);
    if (position < 0)
        return nullptr;
    file = turn.read->file;
    return &turn.read->outline.entries[position];
}

bool LibraryStore::turnReadLeftOut(const QUuid& id) const
{
    return m_turnRead && m_turnRead->read && !m_turnRead->positions.contains(id);
}

EntryTextSnapshot LibraryStore::snapshotFromTurnRead(const QUuid& id) const
{
    std::shared_ptr<const LibraryIndexFile> file;
    const LibraryIndexOutline::Entry* outlined = turnEntry(id, file);
    if (!outlined)
        return {};
    if (outlined->decoded)
        return EntryTextSnapshot(*outlined->decoded);
    return EntryTextSnapshot(StoredEntryText(file, outlined->offset, outlined->size));
}

void LibraryStore::snapshotsUnreadable(qsizetype count, const QString& reason) const
{
    if (count <= 0 || m_turnRead)
        return;
    qCWarning(Logger::app()) << "Library entries not read where they were count=" << count << "reason=" << reason
                             << "the index is read again";
    readForTurn();
}

std::expected<QByteArray, LibraryFailure> LibraryStore::currentText(qsizetype index) const
{
    const Record& record = m_records[index];
    if (record.held && record.text.isNull()) {
        auto text = encodedText(*record.held, record.heldUnknownKeys);
        if (!text)
            return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding, text.error()});
        return std::move(*text);
    }
    if (record.text.isInMemory()) {
        if (const QString failure = record.text.failure(); !failure.isNull())
            return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding, failure});
        return record.text.bytes();
    }
    // Only the entry's own bytes go on: a range of a version rewritten since may hold others.
    auto text = record.text.read();
    const auto read = text ? LibraryIndex::entryFromJson(*text)
                           : std::expected<LibraryEntry, QString>(std::unexpected(text.error()));
    if (read && read->id == record.summary.id)
        return *text;
    qCWarning(Logger::app()) << "Library entry not read where it was reason=" << (read ? QStringLiteral("another entry is there") : read.error())
                             << "the index is read again";
    std::shared_ptr<const LibraryIndexFile> file;
    const LibraryIndexOutline::Entry* outlined = turnEntry(record.summary.id, file);
    if (!outlined) {
        // The file as it is cannot be read: the version read last is what is known of it.
        if (auto held = heldVersionText(record))
            return *held;
        if (m_turnRead)
            m_turnRead->unanswered = true;
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem,
                                              QStringLiteral("The entry is no longer in the library index.")});
    }
    if (outlined->decoded) {
        auto text = encodedText(*outlined->decoded, outlined->unknownKeys);
        if (!text)
            return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding, text.error()});
        return std::move(*text);
    }
    auto again = StoredEntryText(file, outlined->offset, outlined->size).read();
    if (!again)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, again.error()});
    return *again;
}

std::optional<QByteArray> LibraryStore::heldVersionText(const Record& record) const
{
    if (!m_turnRead || m_turnRead->read || !record.text.file())
        return std::nullopt;
    // The version read last, replaced or removed but whole: its bytes are still the entry's.
    auto text = record.text.file()->read(record.text.offset(), record.text.size());
    if (!text)
        return std::nullopt;
    const auto entry = LibraryIndex::entryFromJson(*text);
    if (!entry || entry->id != record.summary.id)
        return std::nullopt;
    return *text;
}

QJsonObject LibraryStore::storedUnknownKeys(qsizetype index) const
{
    const Record& record = m_records[index];
    if (record.held)
        return record.heldUnknownKeys;
    if (!record.storedUnknownKeys)
        return {};
    if (const auto text = record.text.read()) {
        const QJsonDocument document = parseJsonText(*text);
        if (document.isObject() && QUuid::fromString(document.object().value(QStringLiteral("id")).toString()) == record.summary.id)
            return LibraryEntry::unknownKeys(document.object());
    }
    // The text moved: the members are those of the entry as the file holds it now.
    std::shared_ptr<const LibraryIndexFile> file;
    const LibraryIndexOutline::Entry* outlined = turnEntry(record.summary.id, file);
    if (!outlined) {
        if (const auto held = heldVersionText(record)) {
            const QJsonDocument document = parseJsonText(*held);
            return LibraryEntry::unknownKeys(document.object());
        }
        return {};
    }
    if (outlined->decoded)
        return outlined->unknownKeys;
    return outlined->hasUnknownKeys ? unknownKeysOf(StoredEntryText(file, outlined->offset, outlined->size)) : QJsonObject();
}

void LibraryStore::setStorageError(const QString& error, bool unreadable)
{
    qCWarning(Logger::app()) << "Library storage error" << error;
    m_storageError = error;
    m_unreadableIndex = unreadable && !m_readOnly;
    // As the file was when it could not be read: the next change looks again once it changed.
    m_unreadableStamp = m_unreadableIndex ? FileStamp::ofPath(indexPath()) : std::nullopt;
    m_unreadableLooked = m_unreadableIndex;
    Q_EMIT storageErrorChanged();
}

void LibraryStore::clearUnreadable()
{
    qCInfo(Logger::app()) << "Library index readable again: writes go on";
    m_storageError.reset();
    m_unreadableIndex = false;
    m_unreadableLooked = false;
    m_unreadableStamp.reset();
    Q_EMIT storageErrorChanged();
}

bool LibraryStore::refusesWrites()
{
    if (!m_storageError)
        return false;
    if (!m_unreadableIndex)
        return true;
    const auto stamp = FileStamp::ofPath(indexPath());
    if (m_unreadableLooked && stamp == m_unreadableStamp)
        return true;
    m_turnRead.reset();
    if (const auto reread = readChangedIndex(); !reread) {
        // Still what was said: the refusal stands as it was told.
        m_unreadableStamp = stamp;
        m_unreadableLooked = true;
        return true;
    }
    clearUnreadable();
    // What this run kept while it could not write goes now.
    if (hasUnwrittenOwnChanges())
        commitIndex(notSaved(QString()), true, {});
    return false;
}

std::optional<LibraryEntry> LibraryStore::entry(const QUuid& id) const
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    const Record& record = m_records[index];
    if (record.held)
        return *record.held;
    if (record.opened) {
        m_openedOrder.removeAll(id);
        m_openedOrder.prepend(id);
        return *record.opened;
    }
    auto read = EntryTextSnapshot(record.text).entry();
    if (read && read->id == id) {
        keepOpened(index, *read);
        return *read;
    }
    qCWarning(Logger::app()) << "Library entry not read where it was reason="
                             << (read ? QStringLiteral("another entry is there") : read.error()) << "the index is read again";
    const EntryTextSnapshot now = snapshotFromTurnRead(id);
    if (now.isNull()) {
        // The file as it is cannot be read: the version read last is what is known of it.
        if (m_turnRead && !m_turnRead->read) {
            if (const auto held = heldVersionText(record))
                return LibraryIndex::entryFromJson(*held).value();
            m_turnRead->unanswered = true;
        }
        return std::nullopt;
    }
    auto again = now.entry();
    if (!again) {
        qCWarning(Logger::app()) << "Library entry unreadable reason=" << again.error();
        if (m_turnRead)
            m_turnRead->unanswered = true;
        return std::nullopt;
    }
    return *again;
}

void LibraryStore::keepOpened(qsizetype index, LibraryEntry entry) const
{
    // A detail that refreshes at every keystroke asks again and again; a few stay at hand.
    constexpr qsizetype kept = 2;
    const QUuid id = entry.id;
    m_records[index].opened = std::make_shared<const LibraryEntry>(std::move(entry));
    m_openedOrder.removeAll(id);
    m_openedOrder.prepend(id);
    while (m_openedOrder.size() > kept) {
        if (const qsizetype dropped = indexOf(m_openedOrder.takeLast()); dropped >= 0)
            m_records[dropped].opened.reset();
    }
}

std::optional<LibraryEntrySummary> LibraryStore::summary(const QUuid& id) const
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_records[index].summary;
}

EntryTextSnapshot LibraryStore::textSnapshot(const QUuid& id) const
{
    const qsizetype index = indexOf(id);
    return index < 0 ? EntryTextSnapshot() : snapshotAt(index);
}

bool LibraryStore::holdsText(const QUuid& id) const
{
    const qsizetype index = indexOf(id);
    return index >= 0 && (m_records[index].held || m_records[index].text.isInMemory());
}

EntryTextSnapshot LibraryStore::snapshotAt(qsizetype index) const
{
    const Record& record = m_records.at(index);
    if (record.held)
        return EntryTextSnapshot(*record.held);
    return EntryTextSnapshot(record.text);
}

QList<EntryTextSnapshot> LibraryStore::textSnapshots(const QList<QUuid>& ids) const
{
    QHash<QUuid, qsizetype> positions;
    positions.reserve(m_records.size());
    for (qsizetype i = 0; i < m_records.size(); ++i)
        positions.insert(m_records[i].summary.id, i);
    QList<EntryTextSnapshot> snapshots;
    snapshots.reserve(ids.size());
    for (const QUuid& id : ids) {
        const auto position = positions.constFind(id);
        snapshots.append(position == positions.constEnd() ? EntryTextSnapshot() : snapshotAt(*position));
    }
    return snapshots;
}

qsizetype LibraryStore::indexOf(const QUuid& id) const
{
    for (qsizetype i = 0; i < m_records.size(); ++i) {
        if (m_records[i].summary.id == id)
            return i;
    }
    return -1;
}

bool LibraryStore::hasUnwrittenOwnChanges() const
{
    qsizetype stillOnDisk = 0;
    for (const Record& record : m_records) {
        if (record.held && record.ownChange)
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
    const qsizetype index = indexOf(entry.id);
    if (index < 0) {
        insertRecord(0, changedRecord(entry, {}));
        return Placement{};
    }
    Placement placement{index, m_records[index]};
    Record changed = changedRecord(entry, storedUnknownKeys(index));
    changed.edited = m_records[index].edited;
    m_openedOrder.removeAll(entry.id);
    const LibraryEntrySummary summary = changed.summary;
    m_records[index] = std::move(changed);
    if (!m_entriesStale)
        m_entries[index] = summary;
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
    if (const qsizetype index = indexOf(id); index >= 0)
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
            const auto text = currentText(i);
            if (!text)
                return std::unexpected(text.error());
            record.text = StoredEntryText(*text);
        }
        if (record.edited) {
            edited.insert(record.summary.id);
            record.edited = false;
        }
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

LatestOnlyWriter<LibraryStore::IndexWrite>::Job LibraryStore::writeJob(std::shared_ptr<const IndexLayout> layout) const
{
    return [disk = m_disk, layout = std::move(layout)](std::shared_ptr<void>&) -> IndexWrite {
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
        if (!written)
            return std::unexpected(written.error());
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
        if (position < 0 || record.text.isNull() || !record.text.isSameAs(layout.texts.at(position)))
            continue;
        // The write carried the entry as it still is: read back from the file from now on, as
        // it was written; the entry just edited is kept at hand, since it is usually the one
        // being edited still.
        if (record.held) {
            // The members this build does not know are read from the file from now on, for the
            // entry's next change.
            record.storedUnknownKeys = !record.heldUnknownKeys.isEmpty();
            LibraryEntry entry = std::move(*record.held);
            record.held.reset();
            record.heldUnknownKeys = {};
            record.ownChange = false;
            keepOpened(i, std::move(entry));
        }
        record.text = StoredEntryText(landed.written.file, landed.written.offsets[position], landed.written.sizes[position]);
    }
}

std::expected<void, QString> LibraryStore::readChangedIndex(std::optional<std::expected<ReadIndex, QString>> given)
{
    // Every write that landed is known as landed before the file is read: its changes are no
    // longer this run's to put on top.
    takeInAnswers();
    // The gate's read of this turn, while it is still the file on disk.
    if (!given && m_turnRead && m_turnRead->read && m_turnRead->read->file->isUnchanged()
        && m_turnRead->read->file->isWhatThePathHolds())
        given = std::move(m_turnRead->read);
    m_turnRead.reset();
    auto read = given ? std::move(*given) : readIndex();
    if (!read) {
        // Left as it is, and never written over: the caller refuses while it cannot be read.
        qCWarning(Logger::app()) << "Library index changed on disk and unreadable reason=" << read.error();
        return std::unexpected(read.error());
    }
    bool repaired = false;
    auto fresh = recordsOf(*read, false, repaired);
    if (!fresh) {
        qCWarning(Logger::app()) << "Library index changed on disk and unreadable reason=" << fresh.error();
        return std::unexpected(fresh.error());
    }
    m_disk->readAgain(read->file);
    // What this run changed and has not written yet.
    RecordList before = std::exchange(m_records, std::move(*fresh));
    listChanged();
    const QSet<QUuid> wasOnDisk = std::exchange(m_diskIds, {});
    QSet<QUuid> listedBefore;
    listedBefore.reserve(before.size());
    for (const Record& record : std::as_const(before))
        listedBefore.insert(record.summary.id);
    m_diskIds.reserve(m_records.size());
    for (Record& record : m_records) {
        m_diskIds.insert(record.summary.id);
        record.summary.revision = ++m_revisions;
    }
    m_openedOrder.clear();
    m_audioAnswers.clear();

    // This run's removals, then its changes, on top of what the file holds now.
    m_records.removeIf([&](const Record& record) {
        return wasOnDisk.contains(record.summary.id) && !listedBefore.contains(record.summary.id);
    });
    int kept = 0;
    int dropped = 0;
    for (auto change = before.rbegin(); change != before.rend(); ++change) {
        if (!change->held || !change->ownChange)
            continue;
        const QUuid id = change->summary.id;
        const qsizetype index = indexOf(id);
        if (index >= 0) {
            Record& now = m_records[index];
            // The members this build does not know are the entry's as the file holds it now.
            QJsonObject unknownKeys = now.held ? now.heldUnknownKeys
                                               : (now.storedUnknownKeys ? unknownKeysOf(now.text) : QJsonObject());
            Record changed = changedRecord(*change->held, std::move(unknownKeys));
            changed.edited = change->edited;
            now = std::move(changed);
            ++kept;
        } else if (!wasOnDisk.contains(id)) {
            // Never written yet: listed at the front, as when it was added.
            Record added = std::move(*change);
            added.text = StoredEntryText();
            added.opened.reset();
            added.summary.revision = ++m_revisions;
            m_records.prepend(std::move(added));
            ++kept;
        } else {
            // Whoever changed the file took the entry out.
            ++dropped;
        }
    }
    qCWarning(Logger::app()) << "Library index changed on disk: read again entries=" << m_records.size()
                             << "changes kept=" << kept << "changes of entries no longer listed=" << dropped;

    QSet<QUuid> listedNow;
    listedNow.reserve(m_records.size());
    for (const Record& record : std::as_const(m_records))
        listedNow.insert(record.summary.id);
    for (const Record& record : std::as_const(before)) {
        if (!listedNow.contains(record.summary.id))
            Q_EMIT entryRemoved(record.summary.id);
    }
    for (auto record = m_records.crbegin(); record != m_records.crend(); ++record) {
        if (listedBefore.contains(record->summary.id))
            Q_EMIT entryUpdated(record->summary.id);
        else
            Q_EMIT entryAdded(record->summary.id);
    }
    Q_EMIT entriesChanged();
    return {};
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
        if (!changedOnDisk || m_storageError)
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, failure}, false});
        if (rereads >= kRereads)
            return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, failure}, true});
        if (indexChangedOnDisk(*m_disk)) {
            if (const auto reread = readChangedIndex(); !reread)
                return std::unexpected(SaveFailure{{LibraryFailure::Kind::fileSystem, reread.error()}, true});
        }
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
    if (refusesWrites())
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
        setStorageError(notSaved(saved.error().failure.message), saved.error().unreadable);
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

bool LibraryStore::stageEdit(const LibraryEntry& entry)
{
    if (refusesWrites())
        return false;
    claimFromSweep(entry);
    if (const auto same = this->entry(entry.id); same && *same == entry)
        return true;
    const bool added = !place(entry).replaced;
    m_records[indexOf(entry.id)].edited = true;
    if (added)
        Q_EMIT entryAdded(entry.id);
    else
        Q_EMIT entryUpdated(entry.id);
    Q_EMIT entriesChanged();
    // While the program ends nothing would commit it any more.
    if (m_ending)
        commitEdits();
    return true;
}

void LibraryStore::commitEdits(std::function<void(bool written)> landed)
{
    commitIndex(notSaved(QString()), false, std::move(landed));
}

void LibraryStore::addEntry(const LibraryEntry& entry, std::function<void(bool written)> landed)
{
    if (!stageEdit(entry)) {
        if (landed)
            QMetaObject::invokeMethod(this, [landed] { landed(false); }, Qt::QueuedConnection);
        return;
    }
    const QUuid id = entry.id;
    commitEdits([this, id, landed = std::move(landed)](bool written) {
        // Refused: the entry leaves the list as a waiting save would have left it out.
        if (!written && indexOf(id) >= 0) {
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
    if (!result && write >= m_lastWritten) {
        QString failure = result.error().message;
        bool unreadable = false;
        // Writes that were waiting behind the one that found the change hear of it too, and
        // find the index read again already.
        if (result.error().changedOnDisk && !m_storageError) {
            unreadable = true;
            if (rereads < kRereads) {
                const auto reread = indexChangedOnDisk(*m_disk) ? readChangedIndex() : std::expected<void, QString>();
                if (reread) {
                    commitIndex(failurePrefix, true, landed, rereads + 1);
                    return;
                }
                failure = reread.error();
            }
        }
        qCWarning(Logger::app()) << "Library edits not written reason=" << failure;
        if (!m_storageError)
            setStorageError(failurePrefix + failure, unreadable);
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
    waitForEverything(deliver);
    takeInAnswers();
    if (hasUnwrittenOwnChanges() && !m_readOnly && !refusesWrites()) {
        if (const auto saved = saveIndex(); !saved)
            qCWarning(Logger::app()) << "Library edits not written at the end reason=" << saved.error().failure.message;
    }
    waitForEverything(deliver);
    takeInAnswers();
    // Whatever is still not on disk is lost with the process: said, for whoever looks.
    if (hasUnwrittenOwnChanges() && !m_readOnly) {
        qsizetype changed = 0;
        for (const Record& record : std::as_const(m_records))
            changed += record.held && record.ownChange ? 1 : 0;
        qCWarning(Logger::app()) << "Library changes not written at the end entries=" << changed
                                 << "reason=" << m_storageError.value_or(QStringLiteral("none given"));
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
    if (refusesWrites()) {
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::notSaved, *m_storageError});
    }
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
    if (m_readOnly || indexOf(id) >= 0)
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

void LibraryStore::discardUnfinishedDictation(const QUuid& id)
{
    if (refusesWrites())
        return;
    const qsizetype position = indexOf(id);
    if (position < 0)
        return;
    const LibraryEntrySummary found = m_records[position].summary;
    if (found.kind != LibraryEntry::Kind::dictation || found.status != LibraryEntry::Status::recording
        || found.hasTranscript)
        return;
    // What the Trash gets with the folder, and what goes back into the list if the index
    // cannot be written.
    const auto entryText = currentText(position);
    if (!entryText) {
        qCWarning(Logger::app()) << "Discarded dictation left listed reason=" << entryText.error().message;
        return;
    }
    Record record = m_records[position];
    record.edited = false;
    record.opened.reset();
    removeEntries(id);
    Q_EMIT entryRemoved(id);
    Q_EMIT entriesChanged();

    const QString failure = QStringLiteral("Could not update the library: ");
    commitIndex(failure, true, [this, record, position, generation = m_disk->generation(), entryText = *entryText](bool written) {
        const QUuid id = record.summary.id;
        if (!written) {
            // The index still lists it, and so does the store again; the folder stays. (Not
            // over an index read again meanwhile: its text was in the version replaced.)
            if (indexOf(id) < 0 && m_disk->generation() == generation) {
                insertRecord(std::min(position, m_records.size()), record);
                Q_EMIT entryAdded(id);
                Q_EMIT entriesChanged();
            }
            return;
        }
        const QString path = folderPath(id);
        m_audioAnswers.remove(id);
        m_fileWork->start([path, entryText, files = record.summary.audioFiles] {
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
            if (const auto moved = moveWithEntryFile(path, entryText); !moved)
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
    if (refusesWrites() || indexOf(entry.id) >= 0) {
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
    const qsizetype position = indexOf(id);
    if (position < 0)
        return {};
    const auto text = currentText(position);
    if (!text) {
        // The index as it is now no longer lists it: it goes from the list with the read.
        if (turnReadLeftOut(id))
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
    if (m_storageError)
        return {};
    if (const auto saved = saveIndex(); !saved) {
        setStorageError(QStringLiteral("The item was moved to Trash, but the library index could not update: ")
                            + saved.error().failure.message,
                        saved.error().unreadable);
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
    const qsizetype position = indexOf(id);
    // A second request for an entry on its way hears that it is done: the first one removes it.
    if (position < 0 || m_trashing.contains(id)) {
        tell({});
        return;
    }
    const auto text = currentText(position);
    if (!text) {
        // The index as it is now no longer lists it: it goes from the list with the read.
        tell(turnReadLeftOut(id) ? std::expected<void, LibraryFailure>() : std::unexpected(text.error()));
        return;
    }
    m_trashing.insert(id);
    // The store waits for its file work before it goes, so it is still there to hear of it.
    m_fileWork->start([this, id, path = folderPath(id), text = *text, done] {
        const auto moved = moveWithEntryFile(path, text);
        QMetaObject::invokeMethod(this, [this, id, moved, done] { trashMoved(id, moved, done); }, Qt::QueuedConnection);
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
