#pragma once

#include "core/common/ReferenceDate.h"
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryStore.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QUuid>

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

} // namespace kestrelink::test
