/*
 * Follows a chain of symbolic links one step at a time with lstat and readlink, recording every
 * path it passes. The walk joins paths as text: each relative target is put behind the folder of
 * the link that holds it, and the result becomes the next path to look at. Nothing on disk is
 * changed.
 */
#include "core/library/LibraryIndexLinks.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace kestrelink {

namespace {

// The kernel's own limit on the links it follows for one path.
constexpr int mostLinks = 40;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QString LibraryIndexLinks::folderOf(const QString& path)
{
    // "/a/b" gives "/a", "/b" gives "/" and a bare "b" gives ".", so the result is never empty for
    // these.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : path.first(slash);
}

QString LibraryIndexLinks::fileNameOf(const QString& path)
{
    // Without a separator lastIndexOf gives -1, so the slice starts at 0 and the whole text is the
    // name.
    return path.sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
}

QStringList LibraryIndexLinks::folders() const
{
    QStringList folders;
    for (const QString& path : chain) {
        const QString folder = folderOf(path);
        if (!folders.contains(folder))
            folders.append(folder);
    }
    return folders;
}

std::expected<LibraryIndexLinks, QString> LibraryIndexLinks::follow(const QString& path)
{
    LibraryIndexLinks links;
    QString current = path.startsWith(QLatin1Char('/')) ? path : QDir::currentPath() + QLatin1Char('/') + path;
    links.chain.append(current);
    for (;;) {
        const QByteArray encoded = QFile::encodeName(current);
        struct stat status {};
        if (::lstat(encoded.constData(), &status) != 0) {
            // Nothing there yet: the index is made there.
            if (errno == ENOENT)
                return links;
            return std::unexpected(QStringLiteral("\"%1\" could not be looked at (%2)").arg(current, systemError(errno)));
        }
        if (!S_ISLNK(status.st_mode))
            return links;
        // The chain also holds the starting path: at size 41, 40 links have been followed, and one
        // more fails here. This is what ends a loop.
        if (links.chain.size() > mostLinks)
            return std::unexpected(QStringLiteral("\"%1\" leads through %2 links and more (%3)")
                                       .arg(path)
                                       .arg(mostLinks)
                                       .arg(systemError(ELOOP)));
        QByteArray target(PATH_MAX, Qt::Uninitialized);
        const ssize_t size = ::readlink(encoded.constData(), target.data(), size_t(target.size()));
        if (size < 0)
            return std::unexpected(QStringLiteral("the link \"%1\" could not be read (%2)").arg(current, systemError(errno)));
        // readlink writes no terminating null; only its count tells where the target ends.
        target.truncate(qsizetype(size));
        const QString text = QFile::decodeName(target);
        // A link "/a/library.json" to "../b/x.json" becomes "/a/../b/x.json".
        current = text.startsWith(QLatin1Char('/')) ? text : folderOf(current) + QLatin1Char('/') + text;
        links.chain.append(current);
    }
}

} // namespace kestrelink
