#pragma once

#include "core/common/ReferenceDate.h"
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <unistd.h>

namespace kestrelink::test {

inline LibraryEntry makeEntry(LibraryEntry::Kind kind, LibraryEntry::Status status,
                              const QString& transcript = QString())
{
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.kind = kind;
    entry.status = status;
    entry.title = QStringLiteral("Entry");
    entry.date = 787000000.25;
    entry.transcript = transcript;
    return entry;
}

// Every entry of the store, read whole, in the store's order.
inline QList<LibraryEntry> wholeEntries(const LibraryStore& store)
{
    QList<LibraryEntry> entries;
    for (const LibraryEntrySummary& summary : store.entries()) {
        if (const auto entry = store.entry(summary.id))
            entries.append(*entry);
    }
    return entries;
}

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

inline bool writeAll(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Makes `path` a symbolic link that holds `text` as it is, relative or not.
inline bool makeLink(const QString& text, const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    return ::symlink(QFile::encodeName(text).constData(), QFile::encodeName(path).constData()) == 0;
}

// What the symbolic link at `path` holds; null when `path` is no link.
inline QString linkText(const QString& path)
{
    QByteArray text(4096, Qt::Uninitialized);
    const ssize_t size = ::readlink(QFile::encodeName(path).constData(), text.data(), size_t(text.size()));
    return size < 0 ? QString() : QFile::decodeName(text.first(qsizetype(size)));
}

// The entries "library.json" at `path` lists, as a later start would read them.
inline QList<LibraryEntry> entriesInIndex(const QString& path)
{
    return LibraryEntry::listFromJson(readAll(path)).value_or(QList<LibraryEntry>{});
}

// The object the index at `path` stores for `id`, members of newer builds included.
inline QJsonObject storedObjectIn(const QString& path, const QUuid& id)
{
    for (const QJsonValue& value : QJsonDocument::fromJson(readAll(path)).array()) {
        if (QUuid::fromString(value.toObject().value(QStringLiteral("id")).toString()) == id)
            return value.toObject();
    }
    return {};
}

} // namespace kestrelink::test
