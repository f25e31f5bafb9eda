/*
 * Backs an FFmpeg I/O context with a plain file descriptor. The muxer writes into the context's
 * buffer, which reaches the file through writePacket when it fills or is flushed, and seek lets
 * the muxer go back to patch earlier bytes. The first failed write sets m_failed, which stays set
 * until the next open and makes later writes and flushes fail. Flushing also records the length to
 * which a failed write cuts the file back.
 */
#include "platform/audio/ffmpeg/FfmpegFileOutput.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrelink::platform {

namespace {

constexpr int kIoBufferSize = 64 * 1024;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

FfmpegFileOutput::~FfmpegFileOutput()
{
    close();
}

std::expected<void, QString> FfmpegFileOutput::open(const QString& path)
{
    close();
    m_path = path;
    m_failed = false;
    m_unsynced = false;
    // Until a flush succeeds, a failed write cuts the file back to nothing.
    m_whole = 0;
    const QByteArray nativePath = QFile::encodeName(path);
    // A recording is the user's voice: readable by its owner only, also when it replaces a
    // file that others could read.
    m_fd = ::open(nativePath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open counts only for a file it creates; fchmod covers one that was already
    // there. errno is saved before close can overwrite it.
    if (m_fd < 0 || ::fchmod(m_fd, 0600) != 0) {
        const int error = errno;
        close();
        return std::unexpected(QStringLiteral("Cannot create %1: %2").arg(path, systemError(error)));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    m_io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr,
                                       &FfmpegFileOutput::writePacket, &FfmpegFileOutput::seek)
                  : nullptr;
    if (!m_io) {
        // The context takes the buffer over only when its allocation succeeds.
        av_free(buffer);
        close();
        return std::unexpected(QStringLiteral("Out of memory"));
    }
    return {};
}

int FfmpegFileOutput::writePacket(void* opaque, uint8_t* data, int size)
{
    auto* self = static_cast<FfmpegFileOutput*>(opaque);
    // Nothing more after a failure: a write that went through later would leave a hole.
    if (self->m_failed)
        return AVERROR(EIO);
    int left = size;
    while (left > 0) {
        // A write may take only part: if 40000 of 65536 bytes go through, left is 25536 and the
        // next try starts at data + 40000.
        const ssize_t n = ::write(self->m_fd, data + (size - left), size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            self->m_failed = true;
            // A full disk takes part of a piece: a reader that meets half a box at the end
            // may refuse the whole file, so the file ends where the last whole piece did.
            if (::ftruncate(self->m_fd, off_t(self->m_whole)) != 0)
                qWarning("Cannot cut the audio file back to its last whole piece: %s", std::strerror(errno));
            return AVERROR(error);
        }
        left -= int(n);
    }
    self->m_unsynced = true;
    return size;
}

int64_t FfmpegFileOutput::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FfmpegFileOutput*>(opaque);
    // FFmpeg is asking for the file's length here, and the position must not move.
    if (whence & AVSEEK_SIZE) {
        struct stat info {};
        return ::fstat(self->m_fd, &info) == 0 ? int64_t(info.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own flag, which lseek would not understand.
    const off_t at = ::lseek(self->m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

std::expected<void, QString> FfmpegFileOutput::flush()
{
    if (!m_io)
        return std::unexpected(QStringLiteral("The audio file is not open"));
    // avio_flush returns nothing, so failure has to be read from the flag and the context.
    avio_flush(m_io);
    if (m_failed || m_io->error < 0)
        return std::unexpected(QStringLiteral("Writing the audio file failed"));
    // The length, not the position, since the muxer may have sought back.
    if (struct stat info {}; ::fstat(m_fd, &info) == 0)
        m_whole = int64_t(info.st_size);
    return {};
}

std::expected<void, QString> FfmpegFileOutput::sync()
{
    if (auto flushed = flush(); !flushed)
        return flushed;
    if (m_unsynced) {
        m_unsynced = false;
        // EINVAL means that this kind of file cannot be synced, which is not counted as a failure.
        if (::fdatasync(m_fd) < 0 && errno != EINVAL)
            return std::unexpected(QStringLiteral("Writing the audio file failed: %1").arg(systemError(errno)));
    }
    return {};
}

void FfmpegFileOutput::syncFolder() const
{
    const QByteArray folder = QFile::encodeName(QFileInfo(m_path).absolutePath());
    if (const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void FfmpegFileOutput::close()
{
    if (m_io) {
        // Freed through the context because FFmpeg may have replaced the buffer allocated in open;
        // avio_context_free leaves it alone. Bytes not yet flushed are lost.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace kestrelink::platform
