#pragma once

#include "core/common/ReferenceDate.h"
#include "core/library/LibraryEntry.h"
#include "core/library/LibraryStore.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <ostream>
#include <optional>

#include <unistd.h>

namespace kestrelink {

// What a failing comparison of entries prints: the members a reader tells them by.
inline void PrintTo(const LibraryEntry& entry, std::ostream* out)
{
    *out << "{" << entry.id.toString(QUuid::WithoutBraces).toStdString() << " \"" << entry.title.toStdString() << "\" "
         << LibraryEntry::statusText(entry.status).toStdString() << " transcript=" << entry.transcript.size()
         << " notes=\"" << entry.notes.left(40).toStdString() << "\" chat="
         << (entry.chatMessages ? entry.chatMessages->size() : -1) << " files=" << entry.audioFiles.join(u',').toStdString()
         << "}";
}

} // namespace kestrelink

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

inline QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Thirty entries, every third a meeting; each transcript holds a word no other entry holds
// ("token<n>x").
inline QList<LibraryEntry> numberedEntries()
{
    QList<LibraryEntry> entries;
    for (int i = 0; i < 30; ++i) {
        LibraryEntry entry = makeEntry(i % 3 ? LibraryEntry::Kind::dictation : LibraryEntry::Kind::meeting,
                                       LibraryEntry::Status::ready,
                                       QStringLiteral("words of entry token%1x ").arg(i).repeated(1 + i % 7));
        entry.title = QStringLiteral("entry %1").arg(i);
        entries.append(entry);
    }
    return entries;
}

// The index at `path` as another program would leave it with entry `id` retitled, as JSON text.
inline QByteArray indexRetitled(const QString& path, const QUuid& id, const QString& title)
{
    QJsonArray array = QJsonDocument::fromJson(readAll(path)).array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        QJsonObject object = array[i].toObject();
        if (QUuid::fromString(object.value(QStringLiteral("id")).toString()) == id) {
            object.insert(QStringLiteral("title"), title);
            array[i] = object;
        }
    }
    return QJsonDocument(array).toJson();
}

// What the store answered to a request for an entry, run on the event loop until it answers:
// `answered` false when it did not within `timeout` (it waits for library.json).
struct EntryAnswer {
    bool answered = false;
    std::optional<LibraryEntry> entry;
};
inline EntryAnswer answerFor(const LibraryStore& store, const QUuid& id,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    auto answer = std::make_shared<EntryAnswer>();
    QObject context;
    store.requestEntry(id, &context, [answer](const std::optional<LibraryEntry>& entry) {
        answer->answered = true;
        answer->entry = entry;
    });
    const QDeadlineTimer deadline(timeout);
    while (!answer->answered && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!answer->answered)
            QThread::msleep(1);
    }
    return *answer;
}

// The whole entry as the store gives it, waited for; none when it is gone (or the store gave
// no answer in time).
inline std::optional<LibraryEntry> entryOf(const LibraryStore& store, const QUuid& id)
{
    return answerFor(store, id).entry;
}

// A whole entry staged as the program's old callers staged it: a new one is listed, a listed
// one replaced whole.
inline bool stageWhole(LibraryStore& store, const LibraryEntry& entry)
{
    return store.stageNewEntry(entry);
}

// Every entry of the store, read whole, in the store's order.
inline QList<LibraryEntry> wholeEntries(const LibraryStore& store)
{
    QList<LibraryEntry> entries;
    for (const LibraryEntrySummary& summary : store.entries()) {
        if (const auto entry = entryOf(store, summary.id))
            entries.append(*entry);
    }
    return entries;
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
