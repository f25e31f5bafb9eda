#include "core/common/FileUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kestrelink {

void removeItemIgnoringErrors(const QString& path)
{
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // A link is removed itself; its target, file or folder, is left alone.
    if (info.isDir() && !info.isSymLink()) {
        QDir(path).removeRecursively();
        return;
    }
    QFile::remove(path);
}

} // namespace kestrelink
