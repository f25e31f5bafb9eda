#pragma once

#include "core/library/LibraryEntry.h"
#include "core/library/LibraryFailure.h"
#include "core/progress/VoiceProgressStore.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <expected>
#include <memory>
#include <optional>

class QLockFile;

namespace kestrelink {

// Owns the recordings library: the entries, the index "library.json" and one folder per entry
// named by its upper-case id. Confined to the main thread.
//
// Once the index cannot be opened or saved, `storageError` is set for the rest of the run and
// every write is refused, so an index that could not be read is never overwritten.
//
// One store at a time writes a library folder: it holds the lock file "library.lock" there for
// its whole life. A store that finds the lock held by a live process opens read-only: it lists
// the index as it is, refuses every write with a sticky `storageError`, and writes nothing at
// all, not even a repair. The folders it makes are private to the user (0700), its files too
// (0600). Members of an entry that this build does not know are kept as they were read and
// written back with the entry at every save.
class LibraryStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<kestrelink::LibraryEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(QString storageError READ storageErrorText NOTIFY storageErrorChanged)

public:
    static inline const QString interruptedText =
        QStringLiteral("Interrupted before completion. Your saved audio is available to retry.");
    static inline const QString rebuildText = QStringLiteral(
        "This transcript needs to be rebuilt after a transcription issue. Retry to transcribe "
        "the complete saved recording.");

    // Loads the index in `directory` and repairs what a crash left behind; never fails, a
    // failure becomes `storageError`.
    explicit LibraryStore(const QString& directory, QObject* parent = nullptr);
    ~LibraryStore() override;

    // "$XDG_DATA_HOME/Kestrelink/Library".
    static QString defaultDirectory();
    // The store of the process over the default directory, created on first use.
    static LibraryStore& shared();

    const QList<LibraryEntry>& entries() const { return m_entries; }
    const std::optional<QString>& storageError() const { return m_storageError; }
    QString storageErrorText() const { return m_storageError.value_or(QString()); }
    const QString& directory() const { return m_directory; }
    // Another process holds the library: nothing is written during this run.
    bool isReadOnly() const { return m_readOnly; }
    VoiceProgressStore& voiceProgress() { return *m_voiceProgress; }
    const VoiceProgressStore& voiceProgress() const { return *m_voiceProgress; }

    std::optional<LibraryEntry> entry(const QUuid& id) const;

    // Replaces the entry with the same id in place, or adds it at the front, and saves. True
    // only when the index on disk holds the entry.
    bool upsert(const LibraryEntry& entry);

    // Writes the whole index atomically; fails when the store is read-only.
    std::expected<void, LibraryFailure> save();

    // The entry's folder, created when missing (a read-only store only finds existing ones).
    std::expected<QString, LibraryFailure> folder(const QUuid& id) const;
    QString folderPath(const QUuid& id) const;

    std::expected<LibraryEntry, LibraryFailure> createDictationEntry(const std::optional<QString>& sourceApp);
    void discardUnfinishedDictation(const QUuid& id);
    void addTextEntry(const QString& text, LibraryEntry::Kind kind);
    std::expected<void, LibraryFailure> restore(const LibraryEntry& entry, const QString& stagedFolder);

    // Writes "entry.json" into the entry's folder, moves the folder to the freedesktop Trash
    // and removes the entry. Nothing is ever deleted outright.
    std::expected<void, LibraryFailure> trash(const QUuid& id);

    bool hasAudio(const LibraryEntry& entry) const;
    bool audioFileHasContent(const QString& name, const LibraryEntry& entry) const;
    // The path of one of the entry's audio files; none for a name that is not a plain file
    // name, since names come from the index file.
    std::optional<QString> audioFilePath(const QString& name, const LibraryEntry& entry) const;

Q_SIGNALS:
    void entriesChanged();
    void storageErrorChanged();

private:
    void load();
    bool takeLock();
    std::expected<QList<LibraryEntry>, QString> readIndex();
    std::expected<QJsonObject, QString> encode(const LibraryEntry& entry) const;
    QString indexPath() const;
    void setEntries(QList<LibraryEntry> entries);
    void setStorageError(const QString& error);
    std::expected<void, LibraryFailure> writeEntryFile(const LibraryEntry& entry, const QString& folderPath) const;
    std::expected<void, LibraryFailure> moveFolderToTrash(const QString& path) const;

    // The JSON text of each entry as last saved, with the entry it was made from.
    struct EncodedEntry {
        LibraryEntry entry;
        QByteArray text;
    };

    QString m_directory;
    QList<LibraryEntry> m_entries;
    QHash<QUuid, EncodedEntry> m_encoded;
    // Per entry id, the members as read that this build does not know; none for a new entry.
    QHash<QUuid, QJsonObject> m_unknownKeys;
    std::unique_ptr<QLockFile> m_lock;
    bool m_readOnly = false;
    std::optional<QString> m_storageError;
    VoiceProgressStore* m_voiceProgress = nullptr;
};

} // namespace kestrelink
