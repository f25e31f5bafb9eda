/*
 * Makes folders that only their owner can enter, and reports failure as a finished sentence
 * instead of throwing. create() builds the path, restrictToOwner() tightens a folder that is
 * already there, and createChecked() runs create() first and then judges the result without
 * changing it. The last step matters because create() accepts existing folders with whatever owner
 * and mode they have.
 */
#include "core/common/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrelink::PrivateFolder {

namespace {

constexpr mode_t kOwnerOnly = S_IRWXU;
constexpr mode_t kGroupAndOther = S_IRWXG | S_IRWXO;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString notCreated(const QString& path, const QString& reason)
{
    return QStringLiteral("The folder \"%1\" could not be created (%2).").arg(path, reason);
}

QString refused(const QString& path, const QString& reason)
{
    return QStringLiteral("The folder \"%1\" is not private (%2).").arg(path, reason);
}

} // namespace

std::expected<void, QString> create(const QString& path)
{
    if (path.isEmpty())
        return std::unexpected(notCreated(path, QStringLiteral("no path")));
    // Made absolute and cleaned first, so the walk meets no "..", no doubled slash and no
    // dependence on the working directory.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Walked from the root down, so that every folder made on the way gets the private mode,
    // not only the last one.
    qsizetype from = 1;
    while (from <= absolute.size()) {
        // Starting at index 1 skips the root's own slash: "/a/b" gives the prefixes "/a" and then
        // "/a/b", after which `from` is past the end and the loop stops.
        qsizetype slash = absolute.indexOf(QLatin1Char('/'), from);
        if (slash < 0)
            slash = absolute.size();
        const QString prefix = absolute.left(slash);
        from = slash + 1;
        const QByteArray native = QFile::encodeName(prefix);
        struct stat info {};
        if (::stat(native.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return std::unexpected(notCreated(path, QStringLiteral("\"%1\" is not a folder").arg(prefix)));
            continue;
        }
        // Only a missing entry may be created; any other error, such as a denied search, ends the
        // walk.
        if (errno != ENOENT)
            return std::unexpected(notCreated(path, systemReason(errno)));
        if (::mkdir(native.constData(), kOwnerOnly) != 0) {
            // Saved at once, because the stat() below may overwrite errno before the message is
            // built.
            const int error = errno;
            // Made by someone else in the meantime: judged like any existing folder.
            if (error == EEXIST && ::stat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode))
                continue;
            return std::unexpected(notCreated(path, systemReason(error)));
        }
        // The process's umask may have taken bits away; the owner needs all three.
        ::chmod(native.constData(), kOwnerOnly);
    }
    return {};
}

std::expected<void, QString> restrictToOwner(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0)
        return std::unexpected(refused(path, systemReason(errno)));
    if ((info.st_mode & kGroupAndOther) == 0)
        return {};
    // 07777 drops the file-type bits and keeps the special ones: 0755 becomes 0700, and 02750
    // becomes 02700.
    if (::chmod(native.constData(), info.st_mode & 07777 & ~kGroupAndOther) != 0)
        return std::unexpected(refused(path, systemReason(errno)));
    return {};
}

std::expected<void, QString> createChecked(const QString& path, uid_t owner)
{
    if (auto created = create(path); !created)
        return created;
    struct stat info {};
    // lstat: a link is refused, whatever it points at.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return std::unexpected(refused(path, systemReason(errno)));
    if (!S_ISDIR(info.st_mode))
        return std::unexpected(refused(path, QStringLiteral("it is a link or not a folder")));
    if (info.st_uid != owner)
        return std::unexpected(refused(path, QStringLiteral("it belongs to user id %1").arg(info.st_uid)));
    // Printed as four octal digits, so 0750 reads "0750" rather than 488.
    if ((info.st_mode & kGroupAndOther) != 0)
        return std::unexpected(refused(path, QStringLiteral("its mode is %1, others may enter it")
                                                 .arg(info.st_mode & 07777, 4, 8, QLatin1Char('0'))));
    return {};
}

std::expected<void, QString> createChecked(const QString& path)
{
    return createChecked(path, ::geteuid());
}

} // namespace kestrelink::PrivateFolder
