/*
 * Renders one library entry as Markdown and saves it through a QSaveFile, turning a failure to
 * open, write or commit into a sentence for the user.
 */
#include "core/library/EntryExport.h"

#include "core/library/LibraryEntryText.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kestrelink {

namespace {

QString notSaved(const QString& path, const QString& reason)
{
    // Only the last part of the folder's path is named: for "/data/Notes/a.md" the sentence gives
    // "a.md" and "Notes".
    const QFileInfo info(path);
    return QStringLiteral("The file “%1” couldn’t be saved in the folder “%2”. %3.")
        .arg(info.fileName(), info.absoluteDir().dirName(), reason);
}

} // namespace

std::expected<void, QString> writeMarkdownExport(const LibraryEntry& entry, const QString& path, const QTimeZone& zone)
{
    // An export is the user's own file in a place they chose: it gets their usual mode.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(notSaved(path, file.errorString()));
    const QByteArray data = markdownExport(entry, zone).toUtf8();
    if (file.write(data) != data.size()) {
        // Read before cancelWriting, so that the sentence gives the cause of the short write.
        const QString reason = file.errorString();
        file.cancelWriting();
        return std::unexpected(notSaved(path, reason));
    }
    if (!file.commit())
        return std::unexpected(notSaved(path, file.errorString()));
    return {};
}

} // namespace kestrelink
