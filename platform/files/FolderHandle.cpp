/*
 * Works on a folder through a descriptor opened once, so listing, removing and syncing never
 * resolve the path again. A failed open leaves m_fd negative, and each method then does nothing or
 * returns an empty list.
 */
#include "platform/files/FolderHandle.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace kestrelink::platform {

FolderHandle::FolderHandle(const QString& path)
    : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

FolderHandle::~FolderHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QStringList FolderHandle::fileNames() const
{
    if (m_fd < 0)
        return {};
    // A listing of its own, so that the held descriptor keeps its position and stays open.
    const int listing = ::openat(m_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return {};
    DIR* dir = ::fdopendir(listing);
    // On success the stream owns the descriptor and closedir closes it; only after a failure must
    // it be closed here.
    if (!dir) {
        ::close(listing);
        return {};
    }
    QStringList names;
    while (const dirent* item = ::readdir(dir)) {
        const QString name = QFile::decodeName(item->d_name);
        if (name != QLatin1StringView(".") && name != QLatin1StringView(".."))
            names.append(name);
    }
    ::closedir(dir);
    return names;
}

void FolderHandle::removeFile(const QString& name) const
{
    // A slash could lead the name out of the folder. With flag 0 unlinkat refuses to remove
    // directories.
    if (m_fd >= 0 && !name.contains(QLatin1Char('/')))
        ::unlinkat(m_fd, QFile::encodeName(name).constData(), 0);
}

void FolderHandle::sync() const
{
    if (m_fd >= 0)
        ::fsync(m_fd);
}

} // namespace kestrelink::platform
