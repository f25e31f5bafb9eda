/*
 * Wraps POSIX file calls for working inside an open folder, with errors returned as a code, a path
 * and an action. Names are resolved against the folder's descriptor, so the work stays in that
 * folder even if its path is renamed meanwhile; the path string serves error messages. New content
 * goes to a temporary file that commit renames into place, and a PendingFile destroyed before that
 * removes it. Uncached access is a preference: opening, reading and writing each drop to the cache
 * when direct access is refused or does not fit.
 */
#include "core/cloud/BackupFiles.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <new>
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

bool isAligned(std::uintptr_t value)
{
    return value % uncachedAlignment == 0;
}

// The state is asked of the descriptor because openAt may have fallen back to the cache, and an
// earlier read or write may have switched over.
bool isUncached(const Descriptor& file)
{
    const int flags = ::fcntl(file.get(), F_GETFL);
    return flags >= 0 && (flags & O_DIRECT) != 0;
}

// From here on the file goes through the cache.
bool stopUncached(const Descriptor& file)
{
    const int flags = ::fcntl(file.get(), F_GETFL);
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and just
    // this one is cleared.
    return flags >= 0 && ::fcntl(file.get(), F_SETFL, flags & ~O_DIRECT) == 0;
}

// Opens uncached where asked and the file system allows it, otherwise through the cache.
int openAt(const Descriptor& folder, const QString& name, int flags, Caching caching)
{
    const QByteArray path = encoded(name);
    if (caching == Caching::uncached) {
        const int fd = ::openat(folder.get(), path.constData(), flags | O_DIRECT, 0600);
        // EINVAL is how a file system refuses direct access. Other failures, such as a missing
        // file, go straight back with errno intact for the caller's message.
        if (fd >= 0 || errno != EINVAL)
            return fd;
    }
    return ::openat(folder.get(), path.constData(), flags, 0600);
}

} // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    if (this != &other) {
        // The descriptor held so far is closed before the new one is taken over, or it would leak.
        // The test above keeps self-assignment from closing the file it should keep.
        reset();
        m_fd = other.release();
    }
    return *this;
}

// Hands the descriptor to the caller, who must now close it; the destructor and reset() find -1
// and leave it alone.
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
    // lstat describes a symbolic link itself, not its target.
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

AlignedBuffer alignedBuffer(std::size_t size)
{
    // aligned_alloc wants a multiple of the alignment. If that were 4096, a size of 5000 would
    // become 8192. A size of zero stays zero here and is raised to one block below.
    const std::size_t rounded = (size + uncachedAlignment - 1) / uncachedAlignment * uncachedAlignment;
    auto* memory = static_cast<char*>(std::aligned_alloc(uncachedAlignment, std::max(rounded, uncachedAlignment)));
    if (!memory)
        throw std::bad_alloc();
    return AlignedBuffer(memory);
}

Result<Descriptor> openForReadingAt(const Descriptor& folder, const QString& folderPath, const QString& name,
                                    Caching caching)
{
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, and O_NOFOLLOW
    // makes a symbolic link fail instead of being followed.
    const int fd = openAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, caching);
    if (fd < 0)
        return std::unexpected(fileError(errno, joined(folderPath, name), QStringLiteral("opened")));
    return Descriptor(fd);
}

Result<Descriptor> createExclusiveAt(const Descriptor& folder, const QString& folderPath, const QString& name,
                                     Caching caching)
{
    // O_EXCL makes an existing name fail with EEXIST, so no file is ever overwritten here.
    const int fd = openAt(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, caching);
    if (fd < 0)
        return std::unexpected(fileError(errno, joined(folderPath, name), QStringLiteral("created")));
    return Descriptor(fd);
}

// Reads until the buffer is full or the file ends. A result below size means the end was reached
// and is not an error, so callers must use the returned count.
Result<std::size_t> readFully(const Descriptor& file, const QString& path, char* buffer, std::size_t size)
{
    std::size_t filled = 0;
    bool uncached = isUncached(file);
    while (filled < size) {
        // Direct reads need an aligned address and length. With blocks of 4096, asking 8192 bytes
        // of a 5000-byte file first yields 5000; the remaining 3192 are unaligned, so the cache
        // takes over and the next read finds the end.
        if (uncached && !(isAligned(std::uintptr_t(buffer + filled)) && isAligned(size - filled))) {
            if (!stopUncached(file))
                return std::unexpected(fileError(errno, path, QStringLiteral("read")));
            uncached = false;
        }
        const ssize_t got = ::read(file.get(), buffer + filled, size - filled);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // The device asks for a larger alignment than ours: the cache it is.
            if (errno == EINVAL && uncached) {
                if (!stopUncached(file))
                    return std::unexpected(fileError(errno, path, QStringLiteral("read")));
                uncached = false;
                continue;
            }
            return std::unexpected(fileError(errno, path, QStringLiteral("read")));
        }
        if (got == 0)
            break;
        filled += std::size_t(got);
    }
    return filled;
}

// Writes everything or fails; on failure part of the data may already be in the file. A switch to
// the cache outlasts the call, so a caller writing in pieces should keep all but the last to whole
// aligned blocks.
Result<void> writeFully(const Descriptor& file, const QString& path, const char* data, std::size_t size)
{
    std::size_t written = 0;
    bool uncached = isUncached(file);
    while (written < size) {
        std::size_t piece = size - written;
        if (uncached) {
            // Whole aligned blocks uncached; a rest under one block goes through the cache.
            piece -= piece % uncachedAlignment;
            // With blocks of 4096 and an aligned start, 10000 bytes go out as 8192 uncached; the
            // remaining 1808 make piece zero and are written through the cache.
            if (piece == 0 || !isAligned(std::uintptr_t(data + written))) {
                if (!stopUncached(file))
                    return std::unexpected(fileError(errno, path, QStringLiteral("written")));
                uncached = false;
                piece = size - written;
            }
        }
        const ssize_t put = ::write(file.get(), data + written, piece);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EINVAL && uncached) {
                if (!stopUncached(file))
                    return std::unexpected(fileError(errno, path, QStringLiteral("written")));
                uncached = false;
                // Nothing was written, so the same bytes are tried again, now through the cache.
                continue;
            }
            return std::unexpected(fileError(errno, path, QStringLiteral("written")));
        }
        written += std::size_t(put);
    }
    return {};
}

// The folder is held by pointer and not owned, so its descriptor must stay open for as long as
// this object lives.
PendingFile::PendingFile(const Descriptor& folder, QString folderPath, QString temporary, Descriptor file)
    : m_folder(&folder), m_folderPath(std::move(folderPath)), m_temporary(std::move(temporary)),
      m_file(std::move(file))
{
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : m_folder(other.m_folder), m_folderPath(std::move(other.m_folderPath)),
      m_temporary(std::move(other.m_temporary)), m_file(std::move(other.m_file)), m_committed(other.m_committed)
{
    // Marks the source as finished, or its destructor would delete the temporary file that now
    // belongs to this object.
    other.m_committed = true;
}

PendingFile::~PendingFile()
{
    if (m_committed)
        return;
    m_file.reset();
    ::unlinkat(m_folder->get(), encoded(m_temporary).constData(), 0);
}

Result<PendingFile> PendingFile::create(const Descriptor& folder, const QString& folderPath, Caching caching)
{
    // The random name keeps concurrent writers in one folder apart, and the temporary file sits
    // beside its target so that the later rename stays within the folder.
    const QString temporary = QStringLiteral(".pending-") + QUuid::createUuid().toString(QUuid::Id128);
    auto file = createExclusiveAt(folder, folderPath, temporary, caching);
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
    // Some file systems report a failed write only at close, so the result counts. Releasing first
    // prevents a second close by the destructor, which still removes the temporary file on this
    // failure.
    if (::close(m_file.release()) != 0)
        return std::unexpected(fileError(errno, joined(m_folderPath, name), QStringLiteral("written")));
    // The rename replaces an existing file in one step, so readers see either the old content or
    // the new, never a half-written file.
    if (::renameat(m_folder->get(), encoded(m_temporary).constData(), m_folder->get(), encoded(name).constData()) != 0)
        return std::unexpected(fileError(errno, joined(m_folderPath, name), QStringLiteral("written")));
    m_committed = true;
    return {};
}

Result<void> replaceFileAt(const Descriptor& folder, const QString& folderPath, const QString& name,
                           const char* data, std::size_t size, Caching caching)
{
    auto file = PendingFile::create(folder, folderPath, caching);
    // The error is rebuilt around the final name, since the caller does not know the temporary
    // one; the code is kept.
    if (!file)
        return std::unexpected(fileError(file.error().code, joined(folderPath, name), QStringLiteral("written")));
    // Returning here destroys the pending file, which deletes the partial content and leaves the
    // existing target untouched.
    if (auto written = file->write(data, size); !written)
        return written;
    return file->commit(name);
}

Result<void> makeFolders(const QString& path)
{
    // Made absolute and cleaned because the loop builds each level from the root: "/a/b/../c"
    // becomes "/a/c" and creates "/a", then "/a/c".
    const QString absolute = QDir::cleanPath(QDir(path).absolutePath());
    const QStringList parts = absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current;
    for (const QString& part : parts) {
        current += QLatin1Char('/') + part;
        // EEXIST does not prove that a folder is there. A plain file in the middle makes the next
        // mkdir fail, and the last level is examined after the loop.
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
