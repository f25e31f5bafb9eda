#include "core/common/Trash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kestrelink::Trash {

std::expected<QString, QString> moveToTrash(const QString& path)
{
    // When QFile::moveToTrash cannot set up any Trash folder it moves the item into "files"
    // below the current working directory and reports success. The home Trash is the folder
    // it falls back to last, so making sure that one exists rules this out.
    const QDir homeTrash(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                             .filePath(QStringLiteral("Trash")));
    if (!homeTrash.mkpath(QStringLiteral("files")) || !homeTrash.mkpath(QStringLiteral("info")))
        return std::unexpected(QStringLiteral("The Trash folder \"%1\" could not be created.").arg(homeTrash.path()));

    QFile item(path);
    if (!item.moveToTrash())
        return std::unexpected(QStringLiteral("\"%1\" could not be moved to the Trash (%2).").arg(path, item.errorString()));
    const QString inTrash = item.fileName();
    if (!QDir::isAbsolutePath(inTrash)) {
        QDir().rename(QFileInfo(inTrash).absoluteFilePath(), path);
        return std::unexpected(QStringLiteral("\"%1\" could not be moved to the Trash.").arg(path));
    }
    return inTrash;
}

} // namespace kestrelink::Trash
