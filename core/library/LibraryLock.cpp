#include "core/library/LibraryLock.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace kestrelink {

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The lines a lock file of older builds held: the process id, the program's name, the host.
QByteArray holderText()
{
    const QString name = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return QByteArray::number(qint64(::getpid())) + '\n' + name.toUtf8() + '\n'
        + QSysInfo::machineHostName().toUtf8() + '\n';
}

std::optional<qint64> readHolder(int fd)
{
    char buffer[64] = {};
    const ssize_t count = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (count <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 pid = QByteArray(buffer, int(count)).split('\n').value(0).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

} // namespace

LibraryLock::LibraryLock(QString path) : m_path(std::move(path)) {}

LibraryLock::~LibraryLock()
{
    // Closing the last descriptor of the file ends the hold; the file itself stays, so that a
    // later holder never locks a file that someone is about to remove.
    if (m_fd >= 0)
        ::close(m_fd);
}

LibraryLock::Outcome LibraryLock::acquire()
{
    if (m_fd >= 0)
        return Outcome::held;
    const QByteArray native = QFile::encodeName(m_path);
    // Created owner-only at once: no moment exists in which others may read it.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_error = systemError(errno);
        return Outcome::failed;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        m_error = QStringLiteral("It is not a plain file.");
        ::close(fd);
        return Outcome::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            m_holder = readHolder(fd);
            ::close(fd);
            return Outcome::heldElsewhere;
        }
        m_error = systemError(error);
        ::close(fd);
        return Outcome::failed;
    }
    // A file left by an older build may be readable by others.
    if ((info.st_mode & 07777) != 0600)
        ::fchmod(fd, 0600);
    // Only for people and logs: who holds the library.
    const QByteArray text = holderText();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.constData(), size_t(text.size()), 0) != text.size())
        m_error = systemError(errno);
    m_fd = fd;
    return Outcome::held;
}

} // namespace kestrelink
