/*
 * Builds inputs for cloud tests and reads results back for comparison. A test makes an entry,
 * writes generated bytes into that entry's folder inside a temporary library, and later compares
 * hashes or whole folder snapshots. The entry's id ties these steps together, since its text form
 * names the folder.
 */
#pragma once

#include "core/cloud/CloudLibraryManifest.h"
#include "core/common/UuidText.h"
#include "core/library/LibraryEntry.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <ostream>

namespace kestrelink {

// Readable failures in expectations on results.
inline std::ostream& operator<<(std::ostream& out, const CloudError& error)
{
    return out << error.message().toStdString();
}

} // namespace kestrelink

namespace kestrelink::test {

inline constexpr qint64 MiB = 1024 * 1024;
inline constexpr qint64 chunkSize = CloudLibraryManifest::chunkSize;

// Bytes that differ from every other (size, seed) pair and never repeat within 8 MiB.
inline QByteArray patternBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The multiplier is odd, so different seeds start from different states. Adding 1 starts seed
    // 0 at state 1, because the shifts and XORs below would keep a zero state at zero; its first
    // byte is then 0x21.
    quint32 state = seed * 2654435761u + 1u;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = char(state);
    }
    return bytes;
}

inline QString sha256Text(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // A file that can't be opened gives the same empty result as an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every file below `root` (relative path -> bytes): what a test compares before and after.
inline std::map<QString, QByteArray> treeOf(const QString& root)
{
    std::map<QString, QByteArray> tree;
    // Hidden and system entries are included, so stray leftovers show up in a comparison too.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Folders get a marker value, so an added or removed empty folder also changes the
        // snapshot. Relative keys let trees under different roots compare equal.
        tree[QDir(root).relativeFilePath(path)] = it.fileInfo().isFile() ? fileBytes(path) : QByteArray("<dir>");
    }
    return tree;
}

inline LibraryEntry finishedEntry(const QStringList& audioFiles = {})
{
    LibraryEntry entry;
    // A fresh id per call gives each entry its own folder.
    entry.id = QUuid::createUuid();
    entry.kind = LibraryEntry::Kind::meeting;
    entry.status = LibraryEntry::Status::ready;
    entry.title = QStringLiteral("Planning");
    entry.date = 787000000.5;
    entry.duration = 61.25;
    entry.transcript = QStringLiteral("[00:00] Hello");
    // Only names are recorded here; writeAudio() creates the files.
    entry.audioFiles = audioFiles;
    return entry;
}

// A library folder in a temporary place, with entry folders to put audio into.
class LibraryFolder {
public:
    QString path() const { return m_dir.path(); }
    QString entryFolder(const LibraryEntry& entry) const { return QDir(path()).filePath(uuidText(entry.id)); }
    QString audioPath(const LibraryEntry& entry, const QString& name) const
    {
        return QDir(entryFolder(entry)).filePath(name);
    }
    bool writeAudio(const LibraryEntry& entry, const QString& name, const QByteArray& bytes) const
    {
        // A failure here surfaces when the open below fails and returns false.
        QDir().mkpath(entryFolder(entry));
        QFile file(audioPath(entry, name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    QString sub(const QString& name) const { return QDir(path()).filePath(name); }

private:
    // Deletes the folder and its contents on destruction, so paths handed out must not outlive
    // this object.
    QTemporaryDir m_dir;
};

} // namespace kestrelink::test
