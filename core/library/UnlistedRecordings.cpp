#include "core/library/UnlistedRecordings.h"

#include "core/common/JsonText.h"
#include "core/common/Logging.h"
#include "core/common/ReferenceDate.h"
#include "core/common/UuidText.h"
#include "core/library/AudioFileContent.h"
#include "core/library/LibraryStore.h"
#include "core/meetings/MeetingRecordingRules.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>
#include <expected>
#include <optional>
#include <utility>

namespace kestrelink::UnlistedRecordings {

namespace {

// What a recording of each kind leaves in its folder, in the order its entry lists the files:
// the first file is always made, the others only as their capture delivers.
struct Layout {
    LibraryEntry::Kind kind;
    QStringList files;
    QString title;
};

const QList<Layout>& layouts()
{
    static const QList<Layout> known{
        {LibraryEntry::Kind::dictation, {dictationFileName}, QStringLiteral("Saved dictation")},
        {LibraryEntry::Kind::meeting,
         {MeetingRecordingRules::microphoneFileName, MeetingRecordingRules::systemAudioFileName},
         MeetingRecordingRules::untitledRecording},
    };
    return known;
}

// The layout whose first file the folder holds and whose files are all it holds, each a plain
// file (never a link); none for anything else.
std::optional<Layout> layoutOf(const QDir& folder, const QStringList& content)
{
    for (const Layout& layout : layouts()) {
        if (!content.contains(layout.files.first()))
            continue;
        const bool onlyOurs = std::all_of(content.begin(), content.end(), [&](const QString& name) {
            const QFileInfo file(folder.filePath(name));
            return layout.files.contains(name) && file.isFile() && !file.isSymLink();
        });
        if (!onlyOurs)
            return std::nullopt;
        Layout found = layout;
        // Only the files that exist are listed, in the recorder's order.
        found.files.removeIf([&](const QString& name) { return !content.contains(name); });
        return found;
    }
    return std::nullopt;
}

// The entry that went to the Trash with this folder, as "entry.json" describes it; the reason
// when it cannot be read.
std::expected<std::pair<LibraryEntry, QJsonObject>, QString> trashedEntry(const QDir& folder, const QUuid& id)
{
    const QString path = folder.filePath(entryFileName);
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink())
        return std::unexpected(QStringLiteral("it is not a plain file"));
    QFile file(path);
    // An entry is a few megabytes at most; anything far larger is not one.
    constexpr qint64 largest = qint64(256) << 20;
    if (info.size() > largest)
        return std::unexpected(QStringLiteral("it is too large"));
    if (!file.open(QIODevice::ReadOnly))
        return std::unexpected(file.errorString());
    // Read as the index reads an entry: an escape JSON does not have is no entry, and neither
    // is a string with a control character as it stands.
    const QByteArray text = file.readAll();
    QJsonParseError error{};
    const QJsonDocument document = parseJsonText(text, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(QStringLiteral("%1 at offset %2").arg(error.errorString()).arg(error.offset));
    if (const auto control = unescapedControlCharacter(text))
        return std::unexpected(QStringLiteral("unescaped control character in a string at offset %1").arg(*control));
    if (!document.isObject())
        return std::unexpected(QStringLiteral("it holds no entry"));
    auto entry = LibraryEntry::fromJson(document.object());
    if (!entry)
        return std::unexpected(entry.error());
    if (entry->id != id)
        return std::unexpected(QStringLiteral("it holds another entry"));
    // Only the audio files that came back with the folder.
    entry->audioFiles.removeIf([&](const QString& name) {
        const QFileInfo audio(folder.filePath(name));
        return name.contains(QLatin1Char('/')) || name == entryFileName || !audio.isFile() || audio.isSymLink();
    });
    return std::pair{std::move(*entry), LibraryEntry::unknownKeys(document.object())};
}

} // namespace

QList<LibraryEntry> adopt(const QString& libraryDirectory, const std::function<bool(const QUuid&)>& isListed,
                          QHash<QUuid, QJsonObject>* unknownKeys)
{
    const QDir library(libraryDirectory);
    const QStringList names = library.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    QList<LibraryEntry> adopted;
    for (const QString& name : names) {
        const std::optional<QUuid> id = parseUuidText(name);
        // Only the store's own spelling of an id: anything else in the folder is the user's.
        if (!id || uuidText(*id) != name || isListed(*id))
            continue;
        const QString path = library.filePath(name);
        if (QFileInfo(path).isSymLink())
            continue;
        const QDir folder(path);
        const QStringList content = folder.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        if (content.contains(entryFileName)) {
            auto trashed = trashedEntry(folder, *id);
            if (!trashed) {
                qCWarning(Logger::app()) << "Left a folder with an entry file that cannot be read:" << name
                                         << "reason=" << trashed.error();
                continue;
            }
            if (unknownKeys && !trashed->second.isEmpty())
                unknownKeys->insert(*id, trashed->second);
            adopted.append(std::move(trashed->first));
            qCInfo(Logger::app()) << "Listed an entry put back from the Trash:" << name;
            continue;
        }
        std::optional<Layout> layout;
        if (!content.isEmpty()) {
            layout = layoutOf(folder, content);
            if (!layout)
                continue;
        }
        const bool holdsSound = layout && std::any_of(layout->files.begin(), layout->files.end(), [&](const QString& file) {
            return AudioFileContent::holdsAudio(folder.filePath(file));
        });
        if (!holdsSound) {
            // A recording that died before it recorded anything.
            if (QDir(path).removeRecursively())
                qCInfo(Logger::app()) << "Removed the folder of a recording that recorded nothing:" << name;
            continue;
        }
        // Listed as any recording that was interrupted, so that its audio can be transcribed.
        LibraryEntry entry;
        entry.id = *id;
        entry.kind = layout->kind;
        entry.title = layout->title;
        entry.status = LibraryEntry::Status::failed;
        entry.error = LibraryStore::interruptedText;
        entry.audioFiles = layout->files;
        QDateTime lastWritten;
        for (const QString& file : std::as_const(layout->files)) {
            const double seconds = AudioFileContent::recordedSeconds(folder.filePath(file)).value_or(0);
            if (std::isfinite(seconds))
                entry.duration = std::max(entry.duration, seconds);
            const QDateTime modified = QFileInfo(folder.filePath(file)).lastModified();
            if (!lastWritten.isValid() || modified > lastWritten)
                lastWritten = modified;
        }
        const QDateTime born = QFileInfo(path).birthTime();
        entry.date = born.isValid() ? ReferenceDate::fromDateTime(born)
                                    : ReferenceDate::fromDateTime(lastWritten) - entry.duration;
        adopted.append(entry);
        qCInfo(Logger::app()) << "Listed a recording that was interrupted before its entry was written:" << name
                              << "kind=" << LibraryEntry::kindText(entry.kind);
    }
    // Oldest first, so that each can go to the front of the list as if added when it was recorded.
    std::sort(adopted.begin(), adopted.end(), [](const LibraryEntry& a, const LibraryEntry& b) { return a.date < b.date; });
    return adopted;
}

} // namespace kestrelink::UnlistedRecordings
