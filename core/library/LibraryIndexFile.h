#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <sys/types.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrelink {

// Every look at "library.json" or one of its versions (an open, a read, a look at its stamp)
// tells the observer, on the thread that looks: for tests, which check where the index is read.
// None removes it.
namespace LibraryIndexAccess {
void setObserver(std::function<void()> observer);
void observe();
} // namespace LibraryIndexAccess

// What tells one version of a file from another: which file it is, and its size and times as
// they were when it was read or written. A file rewritten in place keeps its inode but not its
// change time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = -1;
    qint64 modified = 0;
    qint64 changed = 0;

    static std::optional<FileStamp> ofDescriptor(int descriptor);
    static std::optional<FileStamp> ofPath(const QString& path);
    bool operator==(const FileStamp&) const = default;
};

// One version of "library.json" as this process read or wrote it, held open for as long as an
// entry's text is read from it. This process replaces the file by a rename, so the bytes of
// this version stay what they were for everyone who holds it, on any thread; a person or
// another program may still rewrite it in place, which its stamp tells.
class LibraryIndexFile {
public:
    ~LibraryIndexFile();
    LibraryIndexFile(const LibraryIndexFile&) = delete;
    LibraryIndexFile& operator=(const LibraryIndexFile&) = delete;

    // `compact`: the file holds nothing but what this build writes, without white space between
    // the parts of its entries (an index this build wrote). A file read as someone left it may
    // hold entries written with white space.
    static std::expected<std::shared_ptr<const LibraryIndexFile>, QString> open(const QString& path, bool compact = false);

    // `size` bytes from `offset`, followed by zeroed room that the JSON reader may look into.
    std::expected<QByteArray, QString> read(qint64 offset, qint64 size) const;
    // The whole file, the same way.
    std::expected<QByteArray, QString> readAll() const;
    int descriptor() const { return m_descriptor; }
    const QString& path() const { return m_path; }
    bool isCompact() const { return m_compact; }
    // The version as it was read or written.
    FileStamp stamp() const;

    // The file behind the descriptor is still the version that was read or written.
    bool isUnchanged() const;
    // The path still names this version.
    bool isWhatThePathHolds() const;
    // This process is about to rename a newer index over this version, which changes its
    // change time (one name less) but not its bytes: until `replacedByRename`, a stamp that
    // differs in that time alone is still this version, so that the entries read from it
    // meanwhile on other threads are read.
    void renameStarts() const;
    // The rename is over (or did not happen): the stamp takes the change time it left.
    void replacedByRename() const;

    // Takes over a descriptor of an index this process has just written to `path`.
    static std::expected<std::shared_ptr<const LibraryIndexFile>, QString> adopt(int descriptor, const QString& path);

private:
    LibraryIndexFile(int descriptor, QString path, bool compact, FileStamp stamp);

    int m_descriptor = -1;
    QString m_path;
    bool m_compact = false;
    mutable std::mutex m_stampMutex;
    mutable FileStamp m_stamp;
    mutable bool m_renaming = false;
};

// Why a write of the index did not land.
struct IndexWriteFailure {
    QString message;
    // The index on disk is not the version the write was laid out on: someone changed it
    // under the program, or the store read it again since.
    bool changedOnDisk = false;
    // An entry's text could not be made (a value JSON cannot hold): the disk is not at fault.
    bool encoding = false;
    // Something that is no file (a folder) stands where the index belongs.
    bool blocked = false;
};

// The version of "library.json" that the library's state stands on: the one the store read
// last, or the one its writer wrote after it. Shared by the store and its writer's thread. A
// write laid out on an older version than the store read since is stale.
class LibraryIndexOnDisk {
public:
    explicit LibraryIndexOnDisk(QString path) : m_path(std::move(path)) {}
    const QString& path() const { return m_path; }
    // The store read `file` (none: there is no index) as the library's state.
    void readAgain(std::shared_ptr<const LibraryIndexFile> file);
    quint64 generation() const;
    std::shared_ptr<const LibraryIndexFile> current() const;
    // The file on disk is no longer the version the library's state stands on: changed in
    // place, replaced, removed, or made where there was none. Not while this process's writer
    // is replacing it: the path then holds the new version a moment before it is the current
    // one. (Someone else's change meanwhile is the writer's to meet, or comes with an event of
    // its own after the rename.)
    bool isChangedOnDisk() const;
    // Runs `replace` with the current version while nothing else changes it, and takes what it
    // returns as the current version from then on; refused when the store read the index
    // again since `generation`.
    using Replace = std::function<std::expected<std::shared_ptr<const LibraryIndexFile>, IndexWriteFailure>(
        const std::shared_ptr<const LibraryIndexFile>& current)>;
    std::expected<std::shared_ptr<const LibraryIndexFile>, IndexWriteFailure> replace(quint64 generation,
                                                                                      const Replace& replace);

private:
    const QString m_path;
    // Held by a change of the version (a replace by the writer, a read again by the store); the
    // interface thread's questions read the two values below without it, so that they never
    // wait for a writer that holds it across its rename, and whose turn may be long in coming
    // on a busy machine.
    std::mutex m_mutex;
    std::atomic<quint64> m_generation = 0;
    // Counts up as a replace starts and as it ends: odd while one runs.
    std::atomic<quint64> m_replaces = 0;
    std::atomic<std::shared_ptr<const LibraryIndexFile>> m_current;
};

// Where the JSON text of one entry is: in memory (an entry written since the last index write
// landed, or one whose stored form is rewritten), or in a version of the index file. Cheap to
// copy and safe to read on any thread. Null for an entry that changed since it was encoded.
class StoredEntryText {
public:
    // Makes the text of a changed entry; fails with the reason it cannot be written.
    using Encoding = std::function<std::expected<QByteArray, QString>()>;

    StoredEntryText() = default;
    explicit StoredEntryText(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    StoredEntryText(std::shared_ptr<const LibraryIndexFile> file, qint64 offset, qint64 size)
        : m_file(std::move(file)), m_offset(offset), m_size(size)
    {
    }
    // In memory, made by `encoding` when first asked for, on whichever thread asks first: a
    // large entry changed on the interface thread is then encoded by the index writer's.
    // Copies share the one text.
    static StoredEntryText encodedOnUse(Encoding encoding);

    bool isNull() const { return !m_file && m_bytes.isNull() && !m_encoded; }
    bool isInMemory() const { return !m_bytes.isNull() || m_encoded; }
    // Empty when the text could not be made (`failure`).
    const QByteArray& bytes() const;
    // Why the text could not be made; null when it could, or lies in a file.
    QString failure() const;
    const std::shared_ptr<const LibraryIndexFile>& file() const { return m_file; }
    qint64 offset() const { return m_offset; }
    qint64 size() const { return m_file ? m_size : bytes().size(); }

    // The text, with the room behind its end that the JSON reader needs; fails when the file it
    // lies in is no longer the version the text was found in, or the text could not be made.
    std::expected<QByteArray, QString> read() const;
    // The same text from the same place: what was written of it still stands for it.
    bool isSameAs(const StoredEntryText& other) const;

private:
    struct Encoded {
        explicit Encoded(Encoding encoding) : encoding(std::move(encoding)) {}
        const std::expected<QByteArray, QString>& text();

        Encoding encoding;
        std::once_flag once;
        std::expected<QByteArray, QString> result;
    };

    std::shared_ptr<Encoded> m_encoded;
    QByteArray m_bytes;
    std::shared_ptr<const LibraryIndexFile> m_file;
    qint64 m_offset = 0;
    qint64 m_size = 0;
};

// The index as written: where each piece landed in the new file, held open.
struct WrittenLibraryIndex {
    std::shared_ptr<const LibraryIndexFile> file;
    // Per piece given to the writer, its offset and size in the new file.
    QList<qint64> offsets;
    QList<qint64> sizes;
};

namespace LibraryIndexFileWriter {

// The name a write of the index writes to before it takes the index's place:
// "library.json.XXXXXX.saving", six letters or digits; beside the file a linked index leads
// to, that file's name in place of "library.json".
bool isTemporaryName(const QString& fileName, const QString& indexName = QStringLiteral("library.json"));

// Writes the pieces one after the other as the whole index over the version `disk` holds as
// generation `generation`, atomically and synced: a temporary file that takes the index's
// place once it has been read back as an array of entries with the ids `ids`, in that order.
// An index that is a symbolic link is replaced at the link's end (LibraryIndexLinks).
// The pieces are the array's opening bracket, each entry with a separator between two, and
// its closing bracket.
// Pieces that lie in a compact index file are copied from it by the kernel, adjacent ones as
// one range, so that an entry that did not change never passes through memory; those of a
// file read as someone left it are written without their white space. Nothing is written
// when a file copied from or the index itself is not the version it was.
std::expected<WrittenLibraryIndex, IndexWriteFailure> write(LibraryIndexOnDisk& disk, quint64 generation,
                                                            const QList<StoredEntryText>& pieces,
                                                            const QList<QUuid>& ids);

// How a range is copied from one file to another (copy_file_range's signature): for tests,
// which make it copy less than asked. None restores the kernel's.
using RangeCopy = std::function<ssize_t(int source, loff_t* offset, int target, size_t length)>;
void setRangeCopy(RangeCopy copy);
// Runs on the writer's thread after a write was read back and right before it takes the
// index's place: for tests, which change the index there. None removes it.
void setBeforeReplace(std::function<void()> hook);

} // namespace LibraryIndexFileWriter

} // namespace kestrelink
