#include "core/library/LibraryStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/JsonText.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"
#include "core/common/PrivateFolder.h"
#include "core/common/ReferenceDate.h"
#include "core/common/Trash.h"
#include "core/common/UuidText.h"
#include "core/library/AudioFileContent.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLockFile>
#include <QStandardPaths>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace kestrelink {

namespace {

QString openFailed(const QString& description)
{
    return QStringLiteral("Could not open the library: ") + description;
}

// The first `count` user-perceived characters.
QString leadingCharacters(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    return text.left(end);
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

} // namespace

LibraryStore::LibraryStore(const QString& directory, QObject* parent)
    : QObject(parent), m_directory(directory)
{
    load();
}

// The lock goes with the store.
LibraryStore::~LibraryStore() = default;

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
    // The progress store is created before the library folder exists and never creates it.
    m_voiceProgress = new VoiceProgressStore(m_directory, this);

    if (const auto created = PrivateFolder::create(m_directory); !created) {
        setStorageError(openFailed(created.error()));
        return;
    }
    if (!takeLock()) {
        // Listed as the other process wrote it: its running recordings are not interrupted.
        if (QFileInfo::exists(indexPath())) {
            if (auto decoded = readIndex())
                setEntries(std::move(*decoded));
            else
                qCWarning(Logger::app()) << "Read-only library index unreadable reason=" << decoded.error();
        }
        return;
    }
    // A library made by an older build, or on a system whose home folders everyone may read.
    if (const auto restricted = PrivateFolder::restrictToOwner(m_directory); !restricted)
        qCWarning(Logger::app()) << "Library folder left as it was reason=" << restricted.error();

    if (!QFileInfo::exists(indexPath())) {
        m_voiceProgress->recordCredits({});
        return;
    }
    auto decoded = readIndex();
    if (!decoded) {
        setStorageError(openFailed(decoded.error()));
        return;
    }

    bool repaired = false;
    for (LibraryEntry& entry : *decoded) {
        if (entry.status == LibraryEntry::Status::recording
            || entry.status == LibraryEntry::Status::transcribing) {
            entry.status = LibraryEntry::Status::failed;
            entry.error = interruptedText;
            repaired = true;
        }
    }
    for (LibraryEntry& entry : *decoded) {
        if (entry.transcriptionPlan && entry.transcriptionPlan->version == 1
            && entry.transcriptionPlan->parts.size() > 1) {
            // A plan stays at version 1 until the user retries: only a real change counts
            // as a repair, so that such an entry does not rewrite the index at every start.
            if (entry.status != LibraryEntry::Status::failed || entry.error != rebuildText) {
                entry.status = LibraryEntry::Status::failed;
                entry.error = rebuildText;
                repaired = true;
            }
        }
        stopRespondingMessages(entry, repaired);
    }
    setEntries(std::move(*decoded));
    qCInfo(Logger::app()) << "Library loaded entries=" << m_entries.size() << "repaired=" << repaired;

    // An untouched index is left as the user's files had it, byte for byte.
    if (repaired) {
        if (const auto saved = save(); !saved) {
            setStorageError(openFailed(saved.error().message));
            return;
        }
    }
    m_voiceProgress->recordCredits(m_entries);
}

bool LibraryStore::takeLock()
{
    const QString path = QDir(m_directory).filePath(QStringLiteral("library.lock"));
    m_lock = std::make_unique<QLockFile>(path);
    // Held for the whole run, so its age says nothing; a lock whose process is gone is stale.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        // Like every file of the library; it names this machine and its boot.
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }
    m_readOnly = true;
    if (m_lock->error() == QLockFile::LockFailedError) {
        qint64 pid = 0;
        QString host;
        QString application;
        m_lock->getLockInfo(&pid, &host, &application);
        qCWarning(Logger::app()) << "Library held by another process pid=" << pid << "host=" << host;
        setStorageError(PlatformTexts::libraryOpenInAnotherWindow());
    } else {
        setStorageError(openFailed(QStringLiteral("The lock file \"%1\" could not be created.").arg(path)));
    }
    return false;
}

std::expected<QList<LibraryEntry>, QString> LibraryStore::readIndex()
{
    QFile file(indexPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(file.errorString());
    QList<QJsonObject> unknown;
    auto decoded = LibraryEntry::listFromJson(file.readAll(), &unknown);
    if (!decoded)
        return decoded;
    for (qsizetype i = 0; i < decoded->size(); ++i) {
        if (!unknown[i].isEmpty() && !m_unknownKeys.contains(decoded->at(i).id))
            m_unknownKeys.insert(decoded->at(i).id, unknown[i]);
    }
    return decoded;
}

std::expected<QJsonObject, QString> LibraryStore::encode(const LibraryEntry& entry) const
{
    auto object = entry.toJson();
    if (!object)
        return object;
    const QJsonObject unknown = m_unknownKeys.value(entry.id);
    for (auto member = unknown.constBegin(); member != unknown.constEnd(); ++member)
        object->insert(member.key(), member.value());
    return object;
}

void LibraryStore::setEntries(QList<LibraryEntry> entries)
{
    m_entries = std::move(entries);
    Q_EMIT entriesChanged();
}

void LibraryStore::setStorageError(const QString& error)
{
    qCWarning(Logger::app()) << "Library storage error" << error;
    m_storageError = error;
    Q_EMIT storageErrorChanged();
}

std::optional<LibraryEntry> LibraryStore::entry(const QUuid& id) const
{
    for (const LibraryEntry& candidate : m_entries) {
        if (candidate.id == id)
            return candidate;
    }
    return std::nullopt;
}

std::expected<void, LibraryFailure> LibraryStore::save()
{
    if (m_readOnly)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, PlatformTexts::libraryOpenInAnotherWindow()});
    // Every change rewrites the whole index, and turning entries into JSON text is most of
    // that work. An entry equal to the one encoded last time reuses its text, so a save after
    // the first only encodes what changed.
    QHash<QUuid, EncodedEntry> encoded;
    encoded.reserve(m_entries.size());
    // Written piece by piece: joining them first would copy the whole index once more.
    QList<QByteArray> pieces;
    pieces.reserve(m_entries.size() * 2 + 1);
    static const QByteArray open("["), separator(","), close("]");
    pieces.append(open);
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        const LibraryEntry& entry = m_entries[i];
        QByteArray text;
        const auto cached = m_encoded.constFind(entry.id);
        if (cached != m_encoded.constEnd() && cached->entry == entry) {
            text = cached->text;
        } else {
            const auto object = encode(entry);
            if (!object)
                return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding, object.error()});
            text = compactJsonText(QJsonDocument(*object));
        }
        if (i > 0)
            pieces.append(separator);
        pieces.append(text);
        encoded.insert(entry.id, EncodedEntry{entry, std::move(text)});
    }
    pieces.append(close);
    m_encoded = std::move(encoded);
    if (const auto written = AtomicFile::write(indexPath(), pieces); !written)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::fileSystem, written.error()});
    return {};
}

bool LibraryStore::upsert(const LibraryEntry& entry)
{
    if (m_storageError)
        return false;
    const QList<LibraryEntry> previous = m_entries;
    auto existing = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const LibraryEntry& candidate) { return candidate.id == entry.id; });
    if (existing != m_entries.end())
        *existing = entry;
    else
        m_entries.prepend(entry);
    if (const auto saved = save(); !saved) {
        m_entries = previous;
        setStorageError(QStringLiteral("Could not save the library: ") + saved.error().message);
        return false;
    }
    Q_EMIT entriesChanged();
    m_voiceProgress->recordCredits({entry});
    return true;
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
    if (!upsert(entry)) {
        return std::unexpected(LibraryFailure{
            LibraryFailure::Kind::notSaved,
            m_storageError.value_or(QStringLiteral("Could not save the recording."))});
    }
    return entry;
}

void LibraryStore::discardUnfinishedDictation(const QUuid& id)
{
    const auto found = entry(id);
    if (!found || found->kind != LibraryEntry::Kind::dictation
        || found->status != LibraryEntry::Status::recording || !found->transcript.isEmpty()
        || m_storageError)
        return;
    const QList<LibraryEntry> previous = m_entries;
    m_entries.removeIf([&](const LibraryEntry& candidate) { return candidate.id == id; });
    if (const auto saved = save(); !saved) {
        m_entries = previous;
        setStorageError(QStringLiteral("Could not update the library: ") + saved.error().message);
        return;
    }
    Q_EMIT entriesChanged();

    const QString path = folderPath(id);
    // A recording that captured sound goes to the Trash, where the user can still find it;
    // only a folder without any audio is deleted.
    if (QFileInfo::exists(path) && hasAudio(*found)) {
        // Like every folder the library sends to the Trash, it carries its entry along.
        if (const auto written = writeEntryFile(*found, path); !written)
            qCWarning(Logger::app()) << "Discarded dictation entry file not written reason=" << written.error().message;
        if (const auto moved = moveFolderToTrash(path); !moved)
            qCWarning(Logger::app()) << "Discarded dictation folder kept reason=" << moved.error().message;
    } else if (QFileInfo::exists(path)) {
        QDir(path).removeRecursively();
    }
    m_unknownKeys.remove(id);
}

void LibraryStore::addTextEntry(const QString& text, LibraryEntry::Kind kind)
{
    if (text.trimmed().isEmpty())
        return;
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.date = ReferenceDate::now();
    entry.kind = kind;
    entry.title = leadingCharacters(text, 65).replace(QLatin1Char('\n'), QLatin1Char(' '));
    entry.transcript = text;
    entry.status = LibraryEntry::Status::ready;
    upsert(entry);
}

std::expected<void, LibraryFailure> LibraryStore::restore(const LibraryEntry& restored,
                                                          const QString& stagedFolder)
{
    LibraryEntry entry = restored;
    bool changed = false;
    stopRespondingMessages(entry, changed);
    if (m_storageError || this->entry(entry.id)) {
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::restoreRefused,
                                              QStringLiteral("The local library cannot accept this backup yet.")});
    }
    const QString destination = folderPath(entry.id);
    const QFileInfo destinationInfo(destination);
    if (destinationInfo.exists() || destinationInfo.isSymLink())
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::unsafeFile, LibraryFailure::unsafeFileText});
    if (!QDir().rename(stagedFolder, destination)) {
        return std::unexpected(LibraryFailure{
            LibraryFailure::Kind::fileSystem,
            QStringLiteral("The folder \"%1\" could not be moved to \"%2\".").arg(stagedFolder, destination)});
    }
    if (const auto restricted = PrivateFolder::restrictToOwner(destination); !restricted)
        qCWarning(Logger::app()) << "Restored folder left as it was reason=" << restricted.error();
    if (upsert(entry))
        return {};
    if (!QDir().rename(destination, stagedFolder))
        qCWarning(Logger::app()) << "Restored folder could not be moved back";
    return std::unexpected(LibraryFailure{
        LibraryFailure::Kind::restoreNotSaved,
        m_storageError.value_or(QStringLiteral("Could not save restored entry."))});
}

std::expected<void, LibraryFailure> LibraryStore::writeEntryFile(const LibraryEntry& entry,
                                                                 const QString& folderPath) const
{
    const auto object = encode(entry);
    if (!object)
        return std::unexpected(LibraryFailure{LibraryFailure::Kind::encoding, object.error()});
    const QByteArray data = compactJsonText(QJsonDocument(*object));
    if (const auto written = AtomicFile::write(QDir(folderPath).filePath(QStringLiteral("entry.json")), data); !written)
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
    const auto found = entry(id);
    if (m_storageError || !found)
        return {};
    const auto path = folder(id);
    if (!path)
        return std::unexpected(path.error());
    if (const auto written = writeEntryFile(*found, *path); !written)
        return std::unexpected(written.error());
    if (const auto moved = moveFolderToTrash(*path); !moved)
        return std::unexpected(moved.error());

    // The move is synchronous, so nothing ran in between; the refusal is checked again all
    // the same, because writing the index of a refusing store could overwrite an unreadable one.
    m_entries.removeIf([&](const LibraryEntry& candidate) { return candidate.id == id; });
    m_unknownKeys.remove(id);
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

std::optional<QString> LibraryStore::audioFilePath(const QString& name, const LibraryEntry& entry) const
{
    if (!isPlainFileName(name))
        return std::nullopt;
    return QDir(folderPath(entry.id)).filePath(name);
}

bool LibraryStore::audioFileHasContent(const QString& name, const LibraryEntry& entry) const
{
    const auto path = audioFilePath(name, entry);
    return path && AudioFileContent::holdsAudio(*path);
}

bool LibraryStore::hasAudio(const LibraryEntry& entry) const
{
    return std::any_of(entry.audioFiles.cbegin(), entry.audioFiles.cend(),
                       [&](const QString& name) { return audioFileHasContent(name, entry); });
}

} // namespace kestrelink
