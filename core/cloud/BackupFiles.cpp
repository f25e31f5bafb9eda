#include "core/cloud/BackupFiles.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kestrelink::BackupFiles {

namespace {

QByteArray encoded(const QString& name)
{
    return QFile::encodeName(name);
}

QString joined(const QString& folderPath, const QString& name)
{
    return QDir(folderPath).filePath(name);
}

} // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        reset();
        m_fd = other.release();
    }
    return *this;
}

int Descriptor::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

void Descriptor::reset()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

CloudFileError fileError(int code, const QString& path, const QString& action)
{
    return CloudFileError{code, path, action};
}

Result<struct stat> linkStatus(const QString& path)
{
    struct stat status {};
    if (::lstat(encoded(path).constData(), &status) != 0)
        return std::unexpected(fileError(errno, path, QStringLiteral("examined")));
    return status;
}

Result<struct stat> linkStatusAt(const Descriptor& folder, const QString& folderPath, const QString& name)
{
    struct stat status {};
    if (::fstatat(folder.get(), encoded(name).constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(fileError(errno, joined(folderPath, name), QStringLiteral("examined")));
    return status;
}

Result<Descriptor> openFolder(const QString& path)
{
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(fileError(errno, path, QStringLiteral("opened")));
    return Descriptor(fd);
}

Result<Descriptor> openForReadingAt(const Descriptor& folder, const QString& folderPath, const QString& name)
{
    const int fd = ::openat(folder.get(), encoded(name).constData(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(fileError(errno, joined(folderPath, name), QStringLiteral("opened")));
    return Descriptor(fd);
}

Result<Descriptor> createExclusiveAt(const Descriptor& folder, const QString& folderPath, const QString& name)
{
    const int fd = ::openat(folder.get(), encoded(name).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(fileError(errno, joined(folderPath, name), QStringLiteral("created")));
    return Descriptor(fd);
}

Result<std::size_t> readFully(const Descriptor& file, const QString& path, char* buffer, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(file.get(), buffer + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(fileError(errno, path, QStringLiteral("read")));
        }
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    return filled;
}

Result<void> writeFully(const Descriptor& file, const QString& path, const char* data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t put = ::write(file.get(), data + written, size - written);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(fileError(errno, path, QStringLiteral("written")));
        }
        written += std::size_t(put);
    }
    return {};
}

PendingFile::PendingFile(const Descriptor& folder, QString folderPath, QString temporary, Descriptor file)
    : m_folder(&folder), m_folderPath(std::move(folderPath)), m_temporary(std::move(temporary)),
      m_file(std::move(file))
{
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_folder(other.m_folder), m_folderPath(std::move(other.m_folderPath)),
      m_temporary(std::move(other.m_temporary)), m_file(std::move(other.m_file)), m_committed(other.m_committed)
{
    other.m_committed = true;
}

PendingFile::~PendingFile()
{
    if (m_committed)
        return;
    m_file.reset();
    ::unlinkat(m_folder->get(), encoded(m_temporary).constData(), 0);
}

Result<PendingFile> PendingFile::create(const Descriptor& folder, const QString& folderPath)
{
    const QString temporary = QStringLiteral(".pending-") + QUuid::createUuid().toString(QUuid::Id128);
    auto file = createExclusiveAt(folder, folderPath, temporary);
    if (!file)
        return std::unexpected(file.error());
    return PendingFile(folder, folderPath, temporary, std::move(*file));
}

Result<void> PendingFile::write(const char* data, std::size_t size)
{
    return writeFully(m_file, joined(m_folderPath, m_temporary), data, size);
}

Result<void> PendingFile::commit(const QString& name)
{
    if (::close(m_file.release()) != 0)
        return std::unexpected(fileError(errno, joined(m_folderPath, name), QStringLiteral("written")));
    if (::renameat(m_folder->get(), encoded(m_temporary).constData(), m_folder->get(), encoded(name).constData()) != 0)
        return std::unexpected(fileError(errno, joined(m_folderPath, name), QStringLiteral("written")));
    m_committed = true;
    return {};
}

Result<void> replaceFileAt(const Descriptor& folder, const QString& folderPath, const QString& name,
                           const char* data, std::size_t size)
{
    auto file = PendingFile::create(folder, folderPath);
    if (!file)
        return std::unexpected(fileError(file.error().code, joined(folderPath, name), QStringLiteral("written")));
    if (auto written = file->write(data, size); !written)
        return written;
    return file->commit(name);
}

Result<void> makeFolders(const QString& path)
{
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        if (::mkdir(encoded(current).constData(), 0700) == 0 || errno == EEXIST)
            continue;
        return std::unexpected(fileError(errno, current, QStringLiteral("created")));
    }
    // The last one must be a folder, not a file or a link to one somewhere else.
    auto status = linkStatus(absolute);
    if (!status)
        return std::unexpected(status.error());
    if (!S_ISDIR(status->st_mode))
        return std::unexpected(fileError(ENOTDIR, absolute, QStringLiteral("created")));
    return {};
}

} // namespace kestrelink::BackupFiles
