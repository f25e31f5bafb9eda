#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <expected>
#include <memory>

namespace kestrelink {

// One version of "library.json" as this process read or wrote it, held open for as long as an
// entry's text is read from it. A newer index replaces the file by a rename, so the bytes of
// this version stay what they were for everyone who holds it, on any thread.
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

private:
    LibraryIndexFile(int descriptor, QString path, bool compact);

    int m_descriptor = -1;
    QString m_path;
    bool m_compact = false;
};

// Where the JSON text of one entry is: in memory (an entry written since the last index write
// landed, or one whose stored form is rewritten), or in a version of the index file. Cheap to
// copy and safe to read on any thread. Null for an entry that changed since it was encoded.
class StoredEntryText {
public:
    StoredEntryText() = default;
    explicit StoredEntryText(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    StoredEntryText(std::shared_ptr<const LibraryIndexFile> file, qint64 offset, qint64 size)
        : m_file(std::move(file)), m_offset(offset), m_size(size)
    {
    }

    bool isNull() const { return !m_file && m_bytes.isNull(); }
    bool isInMemory() const { return !m_bytes.isNull(); }
    const QByteArray& bytes() const { return m_bytes; }
    const std::shared_ptr<const LibraryIndexFile>& file() const { return m_file; }
    qint64 offset() const { return m_offset; }
    qint64 size() const { return m_file ? m_size : m_bytes.size(); }

    // The text, with the room behind its end that the JSON reader needs.
    std::expected<QByteArray, QString> read() const;
    // The same text from the same place: what was written of it still stands for it.
    bool isSameAs(const StoredEntryText& other) const;

private:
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

// Writes the pieces one after the other as the whole index at `path`, atomically and synced as
// AtomicFile writes (a temporary file that takes the old one's place). Pieces that lie in a
// compact index file are copied from it by the kernel, adjacent ones as one range, so that an
// entry that did not change never passes through memory; those of a file read as someone left
// it are written without their white space.
std::expected<WrittenLibraryIndex, QString> write(const QString& path, const QList<StoredEntryText>& pieces);

} // namespace LibraryIndexFileWriter

} // namespace kestrelink
