// How the library store opens its folder: the lock, the index read and mended where a crash
// left it unfinished, recordings no entry lists, and what runs on workers after the open.
#include "core/library/LibraryStore.h"

#include "core/common/BackgroundPriority.h"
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
    LibraryStore::stopRespondingMessages(entry, changed);
    return changed;
}


} // namespace

void LibraryStore::stopRespondingMessages(LibraryEntry& entry, bool& changed)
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
            yieldToTheInterfaceThread();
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

} // namespace kestrelink
