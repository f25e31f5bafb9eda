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
#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryLeftovers.h"
#include "core/library/LibraryLock.h"
#include "core/library/UnlistedRecordings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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
    : QObject(parent), m_directory(directory),
      m_writer(std::make_unique<LatestOnlyWriter<IndexWrite>>(std::move(beforeEachIndexWrite))),
      m_fileWork(std::make_unique<QThreadPool>())
{
    m_fileWork->setMaxThreadCount(1);
    m_disk = std::make_shared<LibraryIndexOnDisk>(indexPath());
    load();
    // Typed edits still staged are written before the program ends, and so is whatever is
    // committed after this, while the program ends.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &LibraryStore::finishWrites);
}

// The lock goes with the store, after the last write.
LibraryStore::~LibraryStore()
{
    m_ending = true;
    if (!m_editedIds.isEmpty() && !m_storageError && !m_readOnly) {
        if (const auto saved = save(); !saved)
            qCWarning(Logger::app()) << "Library edits not written at the end reason=" << saved.error().message;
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
            if (auto read = readIndex()) {
                adoptOutline(std::move(*read), false, repaired);
                Q_EMIT entriesChanged();
            } else
                qCWarning(Logger::app()) << "Read-only library index unreadable reason=" << read.error();
        }
        return;
    }
    // A library made by an older build, or on a system whose home folders everyone may read.
    if (const auto restricted = PrivateFolder::restrictToOwner(m_directory); !restricted)
        qCWarning(Logger::app()) << "Library folder left as it was reason=" << restricted.error();
    // Nothing of this store writes yet, so every temporary index is a dead run's.
    LibraryLeftovers::removeIndexTemporaries(m_directory);

    const bool indexExists = QFileInfo::exists(indexPath());
    if (indexExists) {
        auto read = readIndex();
        if (!read) {
            setStorageError(openFailed(read.error()));
            return;
        }
        m_disk->readAgain(read->file);
        adoptOutline(std::move(*read), true, repaired);
        Q_EMIT entriesChanged();
        if (m_storageError)
            return;
        m_diskIds = m_ids;
    }
    progressStore.make();
    const qsizetype listed = m_entries.size();
    adoptUnlistedRecordings();
    const bool adopted = m_entries.size() > listed;
    qCInfo(Logger::app()) << "Library loaded entries=" << listed << "repaired=" << repaired << "adopted=" << m_entries.size() - listed;

    // An untouched index is left as the user's files had it, byte for byte; a first start
    // writes nothing until the first change.
    if (repaired || adopted) {
        if (const auto saved = save(); !saved) {
            setStorageError(openFailed(saved.error().message));
            return;
        }
    }
    if (!indexExists && !adopted) {
        m_voiceProgress->recordCredits(QList<LibraryEntry>{});
        return;
    }
    creditInBackground();
    sweepLeftoversInBackground();
}

void LibraryStore::adoptOutline(ReadIndex read, bool repairing, bool& repaired)
{
    m_entries.reserve(read.outline.entries.size());
    m_ids.reserve(read.outline.entries.size());
    m_texts.reserve(read.outline.entries.size());
    for (LibraryIndexOutline::Entry& outlined : read.outline.entries) {
        const QUuid id = outlined.summary.id;
        // The texts of unchanged entries are read from the file just read from now on.
        StoredEntryText text;
        if (outlined.offset >= 0)
            text = StoredEntryText(read.file, outlined.offset, outlined.size);
        // An entry whose text cannot be written back as it stands is written afresh.
        std::optional<Pending> pending;
        if (outlined.decoded)
            pending = Pending{std::move(*outlined.decoded), std::move(outlined.unknownKeys), false};
        // What a crash may have left unfinished is mended on the whole entry.
        const bool mayNeedRepair = outlined.summary.status == LibraryEntry::Status::recording
            || outlined.summary.status == LibraryEntry::Status::transcribing || outlined.hasFirstVersionPlan
            || outlined.hasRespondingMessage;
        if (repairing && mayNeedRepair) {
            auto whole = pending ? std::expected<LibraryEntry, QString>(pending->entry) : EntryTextSnapshot(text).entry();
            if (!whole) {
                setStorageError(openFailed(whole.error()));
                return;
            }
            if (repair(*this, *whole)) {
                QJsonObject unknownKeys = pending ? pending->unknownKeys
                                                  : (outlined.hasUnknownKeys ? unknownKeysOf(text) : QJsonObject());
                pending = Pending{std::move(*whole), std::move(unknownKeys), true};
                repaired = true;
            }
        }
        if (pending) {
            m_entries.append(LibraryEntrySummary(pending->entry));
            m_ids.append(id);
            m_texts.append(StoredEntryText());
            m_pending.insert(id, std::move(*pending));
            continue;
        }
        if (outlined.hasUnknownKeys)
            m_withUnknownKeys.insert(id);
        m_entries.append(std::move(outlined.summary));
        m_ids.append(id);
        m_texts.append(std::move(text));
    }
}

void LibraryStore::adoptUnlistedRecordings()
{
    QHash<QUuid, QJsonObject> unknownKeys;
    QList<LibraryEntry> adopted =
        UnlistedRecordings::adopt(m_directory, [this](const QUuid& id) { return indexOf(id) >= 0; }, &unknownKeys);
    // Newest first, as if each had been added when it was recorded. An entry put back from the
    // Trash is mended as one read from the index is.
    for (LibraryEntry& entry : adopted) {
        repair(*this, entry);
        insertAt(0, entry, StoredEntryText(), Pending{entry, unknownKeys.value(entry.id), true});
    }
    if (!adopted.isEmpty())
        Q_EMIT entriesChanged();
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
    for (const LibraryEntrySummary& entry : std::as_const(m_entries)) {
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
    entries.reserve(m_entries.size());
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const LibraryEntrySummary& summary = m_entries.at(i);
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

std::expected<QJsonObject, QString> LibraryStore::encode(const LibraryEntry& entry, const QJsonObject& unknownKeys) const
{
    auto object = entry.toJson();
    if (!object)
        return object;
    for (auto member = unknownKeys.constBegin(); member != unknownKeys.constEnd(); ++member)
        object->insert(member.key(), member.value());
    return object;
}

std::expected<QByteArray, LibraryFailure> LibraryStore::currentText(qsizetype index) const
{
    if (const auto pending = m_pending.constFind(m_entries[index].id);
        pending != m_pending.constEnd() && m_texts[index].isNull()) {
        const auto object = encode(pending->entry, pending->unknownKeys);
        if (!object)
            return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding, object.error()});
        return compactJsonText(QJsonDocument(*object));
    }
    if (m_texts[index].isInMemory())
        return m_texts[index].bytes();
    auto text = m_texts[index].read();
    if (!text)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, text.error()});
    return *text;
}

void LibraryStore::setStorageError(const QString& error)
{
    qCWarning(Logger::app()) << "Library storage error" << error;
    m_storageError = error;
    Q_EMIT storageErrorChanged();
}

void LibraryStore::readFailed(const QString& error) const
{
    qCWarning(Logger::app()) << "Library entry unreadable reason=" << error;
    // Written back, the index would lose what could not be read: the store writes no more.
    // Told from the event loop, since whoever asked for the entry holds the store as it is.
    // An index changed on disk under the program is read again instead.
    auto* store = const_cast<LibraryStore*>(this);
    QMetaObject::invokeMethod(
        store,
        [store, error] {
            if (store->m_storageError)
                return;
            const QString prefix = QStringLiteral("Could not read the library: ");
            if (store->m_readOnly || !indexChangedOnDisk(*store->m_disk))
                store->setStorageError(prefix + error);
            else if (const auto reread = store->readChangedIndex(); !reread)
                store->setStorageError(prefix + reread.error());
        },
        Qt::QueuedConnection);
}

std::optional<LibraryEntry> LibraryStore::entry(const QUuid& id) const
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    if (const auto pending = m_pending.constFind(id); pending != m_pending.constEnd())
        return pending->entry;
    for (qsizetype i = 0; i < m_opened.size(); ++i) {
        if (m_opened[i].id == id) {
            m_opened.move(i, 0);
            return m_opened.first();
        }
    }
    auto read = EntryTextSnapshot(m_texts[index]).entry();
    if (!read) {
        readFailed(read.error());
        return std::nullopt;
    }
    keepOpened(std::move(*read));
    return m_opened.first();
}

void LibraryStore::keepOpened(LibraryEntry entry) const
{
    // A detail that refreshes at every keystroke asks again and again; a few stay at hand.
    constexpr qsizetype kept = 2;
    forgetOpened(entry.id);
    m_opened.prepend(std::move(entry));
    if (m_opened.size() > kept)
        m_opened.removeLast();
}

std::optional<LibraryEntrySummary> LibraryStore::summary(const QUuid& id) const
{
    const qsizetype index = indexOf(id);
    if (index < 0)
        return std::nullopt;
    return m_entries[index];
}

EntryTextSnapshot LibraryStore::textSnapshot(const QUuid& id) const
{
    const qsizetype index = indexOf(id);
    return index < 0 ? EntryTextSnapshot() : snapshotAt(index);
}

bool LibraryStore::holdsText(const QUuid& id) const
{
    const qsizetype index = indexOf(id);
    return index >= 0 && (m_pending.contains(id) || m_texts.at(index).isInMemory());
}

EntryTextSnapshot LibraryStore::snapshotAt(qsizetype index) const
{
    if (const auto pending = m_pending.constFind(m_ids.at(index)); pending != m_pending.constEnd())
        return EntryTextSnapshot(pending->entry);
    return EntryTextSnapshot(m_texts.at(index));
}

QList<EntryTextSnapshot> LibraryStore::textSnapshots(const QList<QUuid>& ids) const
{
    QHash<QUuid, qsizetype> positions;
    positions.reserve(m_ids.size());
    for (qsizetype i = 0; i < m_ids.size(); ++i)
        positions.insert(m_ids[i], i);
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
    return m_ids.indexOf(id);
}

void LibraryStore::forgetOpened(const QUuid& id) const
{
    m_opened.removeIf([&id](const LibraryEntry& opened) { return opened.id == id; });
}

LibraryEntrySummary LibraryStore::summaryOfChange(const LibraryEntry& entry)
{
    LibraryEntrySummary summary(entry);
    summary.revision = ++m_revisions;
    return summary;
}

void LibraryStore::insertAt(qsizetype index, const LibraryEntry& entry, StoredEntryText text, std::optional<Pending> pending)
{
    m_entries.insert(index, summaryOfChange(entry));
    m_ids.insert(index, entry.id);
    m_texts.insert(index, std::move(text));
    if (pending)
        m_pending.insert(entry.id, std::move(*pending));
}

LibraryStore::Placement LibraryStore::place(const LibraryEntry& entry)
{
    forgetOpened(entry.id);
    const qsizetype index = indexOf(entry.id);
    if (index < 0) {
        insertAt(0, entry, StoredEntryText(), Pending{entry, {}});
        return Placement{};
    }
    Placement placement{index, m_entries[index], m_texts[index], std::nullopt, false};
    QJsonObject unknownKeys;
    if (const auto pending = m_pending.constFind(entry.id); pending != m_pending.constEnd()) {
        placement.replacedPending = *pending;
        unknownKeys = pending->unknownKeys;
    } else if (m_withUnknownKeys.remove(entry.id)) {
        placement.hadUnknownKeys = true;
        unknownKeys = unknownKeysOf(m_texts[index]);
    }
    m_entries[index] = summaryOfChange(entry);
    m_texts[index] = StoredEntryText();
    m_pending.insert(entry.id, Pending{entry, std::move(unknownKeys)});
    return placement;
}

void LibraryStore::takeBack(const Placement& placement)
{
    const QUuid id = m_entries[placement.index].id;
    forgetOpened(id);
    m_pending.remove(id);
    if (!placement.replaced) {
        m_entries.removeAt(placement.index);
        m_ids.removeAt(placement.index);
        m_texts.removeAt(placement.index);
        return;
    }
    m_entries[placement.index] = *placement.replaced;
    m_texts[placement.index] = placement.replacedText;
    if (placement.replacedPending)
        m_pending.insert(id, *placement.replacedPending);
    if (placement.hadUnknownKeys)
        m_withUnknownKeys.insert(id);
}

void LibraryStore::removeEntries(const QUuid& id)
{
    for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
        if (m_ids.at(i) == id) {
            m_entries.removeAt(i);
            m_ids.removeAt(i);
            m_texts.removeAt(i);
        }
    }
    m_pending.remove(id);
    m_withUnknownKeys.remove(id);
    forgetOpened(id);
    m_audioAnswers.remove(id);
}

std::expected<std::shared_ptr<const LibraryStore::IndexLayout>, LibraryFailure> LibraryStore::layoutIndex()
{
    Q_ASSERT(m_texts.size() == m_entries.size() && m_ids.size() == m_entries.size());
    for (qsizetype i = 0; i < m_texts.size(); ++i) {
        if (m_texts.at(i).isNull()) {
            const auto text = currentText(i);
            if (!text)
                return std::unexpected(text.error());
            m_texts[i] = StoredEntryText(*text);
        }
    }
    // Copies that share the store's lists until either changes.
    return std::make_shared<const IndexLayout>(IndexLayout{m_ids, m_texts, m_disk->generation()});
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
    const bool sameOrder = layout.ids == m_ids;
    QHash<QUuid, qsizetype> positions;
    if (!sameOrder) {
        positions.reserve(layout.ids.size());
        for (qsizetype j = 0; j < layout.ids.size(); ++j)
            positions.insert(layout.ids[j], j);
    }
    for (qsizetype i = 0; i < m_texts.size(); ++i) {
        const qsizetype position = sameOrder ? i : positions.value(m_ids.at(i), -1);
        const StoredEntryText& text = m_texts.at(i);
        if (position < 0 || text.isNull() || !text.isSameAs(layout.texts.at(position)))
            continue;
        // Read back from the file from now on, as it was written; the entry just edited is
        // kept at hand, since it is usually the one being edited still.
        if (text.isInMemory() && !m_pending.isEmpty()) {
            if (auto landedEntry = m_pending.find(m_ids.at(i)); landedEntry != m_pending.end()) {
                // The members this build does not know are read from the file from now on,
                // for the entry's next change.
                if (!landedEntry->unknownKeys.isEmpty())
                    m_withUnknownKeys.insert(landedEntry.key());
                keepOpened(std::move(landedEntry->entry));
                m_pending.erase(landedEntry);
            }
        }
        m_texts[i] = StoredEntryText(landed.written.file, landed.written.offsets[position], landed.written.sizes[position]);
    }
}

std::expected<void, QString> LibraryStore::readChangedIndex()
{
    auto read = readIndex();
    if (!read) {
        // Left as it is, and never written over: the caller refuses from now on.
        qCWarning(Logger::app()) << "Library index changed on disk and unreadable reason=" << read.error();
        return std::unexpected(read.error());
    }
    // What this run changed and has not written yet.
    const QSet<QUuid> wasOnDisk(m_diskIds.cbegin(), m_diskIds.cend());
    const QSet<QUuid> listedBefore(m_ids.cbegin(), m_ids.cend());
    const QList<QUuid> orderBefore = m_ids;
    QHash<QUuid, Pending> changes = std::exchange(m_pending, {});
    m_entries.clear();
    m_ids.clear();
    m_texts.clear();
    m_withUnknownKeys.clear();
    m_opened.clear();
    m_audioAnswers.clear();

    m_disk->readAgain(read->file);
    bool repaired = false;
    adoptOutline(std::move(*read), false, repaired);
    m_diskIds = m_ids;
    for (LibraryEntrySummary& summary : m_entries)
        summary.revision = ++m_revisions;

    // This run's removals, then its changes, on top of what the file holds now.
    for (const QUuid& id : wasOnDisk) {
        if (!listedBefore.contains(id) && indexOf(id) >= 0)
            removeEntries(id);
    }
    int kept = 0;
    int dropped = 0;
    for (auto i = orderBefore.crbegin(); i != orderBefore.crend(); ++i) {
        const auto change = changes.find(*i);
        if (change == changes.end() || !change->ownChange)
            continue;
        const qsizetype index = indexOf(*i);
        if (index >= 0) {
            m_entries[index] = summaryOfChange(change->entry);
            m_texts[index] = StoredEntryText();
            m_pending.insert(*i, std::move(*change));
            ++kept;
        } else if (!wasOnDisk.contains(*i)) {
            // Never written yet: listed at the front, as when it was added.
            insertAt(0, change->entry, StoredEntryText(), std::move(*change));
            ++kept;
        } else {
            // Whoever changed the file took the entry out.
            ++dropped;
        }
    }
    m_editedIds.removeIf([this](const QUuid& id) { return indexOf(id) < 0; });
    qCWarning(Logger::app()) << "Library index changed on disk: read again entries=" << m_entries.size()
                             << "changes kept=" << kept << "changes of entries no longer listed=" << dropped;

    const QSet<QUuid> listedNow(m_ids.cbegin(), m_ids.cend());
    for (const QUuid& id : orderBefore) {
        if (!listedNow.contains(id))
            Q_EMIT entryRemoved(id);
    }
    for (auto i = m_ids.crbegin(); i != m_ids.crend(); ++i) {
        if (listedBefore.contains(*i))
            Q_EMIT entryUpdated(*i);
        else
            Q_EMIT entryAdded(*i);
    }
    Q_EMIT entriesChanged();
    return {};
}

std::expected<void, LibraryFailure> LibraryStore::save()
{
    if (m_readOnly)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, PlatformTexts::libraryOpenInAnotherWindow()});
    for (int rereads = 0;; ++rereads) {
        auto layout = layoutIndex();
        if (!layout)
            return std::unexpected(layout.error());
        const quint64 write = ++m_writesStarted;
        const QSet<QUuid> edited = std::exchange(m_editedIds, {});
        const IndexWrite written = m_writer->write(writeJob(std::move(*layout))).result();
        if (written) {
            // Credited from the entries held whole until the write landed.
            creditEdited(edited);
            landed(write, *written);
            return {};
        }
        m_editedIds.unite(edited);
        if (!written.error().changedOnDisk || rereads >= kRereads || m_storageError)
            return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, written.error().message});
        if (indexChangedOnDisk(*m_disk)) {
            if (const auto reread = readChangedIndex(); !reread)
                return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, reread.error()});
        }
    }
}

bool LibraryStore::hasUnwrittenChanges() const
{
    return !m_editedIds.isEmpty() || m_writesStarted > m_lastWritten;
}

void LibraryStore::landed(quint64 write, const LandedIndex& landed)
{
    m_lastWritten = std::max(m_lastWritten, write);
    // (The answer of an older write may come after a newer one's.)
    if (write == m_lastWritten)
        m_diskIds = landed.layout->ids;
    rebase(landed);
}

bool LibraryStore::upsert(const LibraryEntry& entry)
{
    if (m_storageError)
        return false;
    claimFromSweep(entry);
    const Placement placement = place(entry);
    const bool added = !placement.replaced;
    const quint64 generation = m_disk->generation();
    if (const auto saved = save(); !saved) {
        // Over an index read again meanwhile the change stays listed: what it would take back
        // is gone.
        if (m_disk->generation() == generation)
            takeBack(placement);
        setStorageError(notSaved(saved.error().message));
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
    if (m_storageError)
        return false;
    claimFromSweep(entry);
    if (const auto same = this->entry(entry.id); same && *same == entry)
        return true;
    const bool added = !place(entry).replaced;
    m_editedIds.insert(entry.id);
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
        // Refused: the store writes nothing more this run, so the entry leaves the list as a
        // waiting save would have left it out.
        if (!written && indexOf(id) >= 0) {
            removeEntries(id);
            m_editedIds.remove(id);
            Q_EMIT entryRemoved(id);
            Q_EMIT entriesChanged();
        }
        if (landed)
            landed(written);
    });
}

void LibraryStore::commitIndex(const QString& failurePrefix, bool force, std::function<void(bool written)> landed)
{
    commitIndex(failurePrefix, force, std::move(landed), 0);
}

void LibraryStore::commitIndex(const QString& failurePrefix, bool force, std::function<void(bool written)> landed,
                               int rereads)
{
    const auto tell = [this, &landed](bool written) {
        if (landed)
            QMetaObject::invokeMethod(this, [landed, written] { landed(written); }, Qt::QueuedConnection);
    };
    if (m_storageError) {
        tell(false);
        return;
    }
    // With nothing staged, a caller that waits to hear has the index written as it stands.
    if (m_editedIds.isEmpty() && !landed && !force)
        return;
    auto layout = layoutIndex();
    if (!layout) {
        setStorageError(failurePrefix + layout.error().message);
        tell(false);
        return;
    }
    const quint64 write = ++m_writesStarted;
    const QSet<QUuid> edited = std::exchange(m_editedIds, {});
    // The store waits for its writes before it goes, so it is still there to hear of this one.
    m_writer->write(writeJob(std::move(*layout)),
                    [this, write, edited, failurePrefix, landed = std::move(landed), rereads](const IndexWrite& result) {
                        QMetaObject::invokeMethod(
                            this,
                            [this, write, edited, result, failurePrefix, landed, rereads] {
                                commitFinished(write, edited, result, failurePrefix, landed, rereads);
                            },
                            Qt::QueuedConnection);
                    });
    // No event loop is left to write it later.
    if (m_ending)
        waitForEverything(true);
}

void LibraryStore::commitFinished(quint64 write, const QSet<QUuid>& edited, const IndexWrite& result,
                                  const QString& failurePrefix, const std::function<void(bool)>& landed, int rereads)
{
    if (result) {
        creditEdited(edited);
        this->landed(write, *result);
    } else if (write >= m_lastWritten) {
        // (A later write that landed holds these edits too.)
        m_editedIds.unite(edited);
        QString failure = result.error().message;
        // Writes that were waiting behind the one that found the change hear of it too, and
        // find the index read again already.
        if (result.error().changedOnDisk && rereads < kRereads && !m_storageError) {
            const auto reread = indexChangedOnDisk(*m_disk) ? readChangedIndex() : std::expected<void, QString>();
            if (reread) {
                commitIndex(failurePrefix, true, landed, rereads + 1);
                return;
            }
            failure = reread.error();
        }
        qCWarning(Logger::app()) << "Library edits not written reason=" << failure;
        if (!m_storageError)
            setStorageError(failurePrefix + failure);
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
    for (const QUuid& id : ids) {
        if (const auto pending = m_pending.constFind(id); pending != m_pending.constEnd())
            edited.append(pending->entry);
    }
    m_voiceProgress->recordCredits(edited);
}

void LibraryStore::finishWrites()
{
    m_ending = true;
    if (!m_editedIds.isEmpty() && !m_storageError && !m_readOnly) {
        if (const auto saved = save(); !saved)
            qCWarning(Logger::app()) << "Library edits not written at the end reason=" << saved.error().message;
    }
    waitForEverything(QThread::currentThread() == thread());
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
    if (m_storageError) {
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
    const qsizetype position = indexOf(id);
    if (position < 0 || m_storageError)
        return;
    const LibraryEntrySummary found = m_entries[position];
    if (found.kind != LibraryEntry::Kind::dictation || found.status != LibraryEntry::Status::recording
        || found.hasTranscript)
        return;
    // What the Trash gets with the folder, and what goes back into the list if the index
    // cannot be written.
    const auto entryText = currentText(position);
    const StoredEntryText text = m_texts[position];
    const std::optional<Pending> pending =
        m_pending.contains(id) ? std::optional<Pending>(m_pending.value(id)) : std::nullopt;
    const bool hadUnknownKeys = m_withUnknownKeys.contains(id);
    removeEntries(id);
    m_editedIds.remove(id);
    Q_EMIT entryRemoved(id);
    Q_EMIT entriesChanged();

    const QString failure = QStringLiteral("Could not update the library: ");
    commitIndex(failure, true, [this, found, position, text, pending, hadUnknownKeys, generation = m_disk->generation(),
                                entryText = entryText.value_or(QByteArray())](bool written) {
        if (!written) {
            // The index still lists it, and so does the store again; the folder stays. (Not
            // over an index read again meanwhile: its text was in the version replaced.)
            if (indexOf(found.id) < 0 && m_disk->generation() == generation) {
                const qsizetype at = std::min(position, m_entries.size());
                m_entries.insert(at, found);
                m_ids.insert(at, found.id);
                m_texts.insert(at, text);
                if (pending)
                    m_pending.insert(found.id, *pending);
                if (hadUnknownKeys)
                    m_withUnknownKeys.insert(found.id);
                Q_EMIT entryAdded(found.id);
                Q_EMIT entriesChanged();
            }
            return;
        }
        const QString path = folderPath(found.id);
        m_audioAnswers.remove(found.id);
        m_fileWork->start([path, entryText, files = found.audioFiles] {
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
    if (m_storageError || indexOf(entry.id) >= 0) {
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
    const qsizetype position = indexOf(id);
    if (m_storageError || position < 0)
        return {};
    const auto text = currentText(position);
    if (!text)
        return std::unexpected(text.error());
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
    if (const auto saved = save(); !saved) {
        setStorageError(QStringLiteral("The item was moved to Trash, but the library index could not update: ")
                        + saved.error().message);
        return std::unexpected(saved.error());
    }
    return {};
}

void LibraryStore::trash(const QUuid& id, TrashDone done)
{
    const auto tell = [this, &done](const std::expected<void, LibraryFailure>& result) {
        if (done)
            QMetaObject::invokeMethod(this, [done, result] { done(result); }, Qt::QueuedConnection);
    };
    const qsizetype position = indexOf(id);
    // A second request for an entry on its way hears that it is done: the first one removes it.
    if (m_storageError || position < 0 || m_trashing.contains(id)) {
        tell({});
        return;
    }
    const auto text = currentText(position);
    if (!text) {
        tell(std::unexpected(text.error()));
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
        m_editedIds.remove(id);
        Q_EMIT entryRemoved(id);
        Q_EMIT entriesChanged();
        // Writing the index of a store that started refusing meanwhile could overwrite an
        // unreadable one.
        if (!m_storageError)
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
