#include "core/common/AtomicFile.h"

#include <QSaveFile>

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace kestrelink::AtomicFile {

namespace {

QString notWritten(const QString& path, const QString& reason)
{
    return QStringLiteral("The file \"%1\" could not be written (%2).").arg(path, reason);
}

} // namespace

// Many pieces per call, straight to the descriptor: a large file in thousands of pieces would
// otherwise be copied once more through the file's buffer, a few kilobytes per call.
std::expected<void, QString> writePieces(int descriptor, const QList<QByteArrayView>& pieces)
{
    std::vector<iovec> vectors;
    vectors.reserve(size_t(pieces.size()));
    for (const QByteArrayView piece : pieces) {
        if (!piece.isEmpty())
            vectors.push_back({const_cast<char*>(piece.constData()), size_t(piece.size())});
    }
    size_t next = 0;
    while (next < vectors.size()) {
        const int count = int(std::min<size_t>(vectors.size() - next, IOV_MAX));
        const ssize_t written = ::writev(descriptor, vectors.data() + next, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(QString::fromLocal8Bit(std::strerror(errno)));
        }
        // A short write ends inside some piece: go on from there.
        auto remaining = size_t(written);
        while (next < vectors.size() && remaining >= vectors[next].iov_len)
            remaining -= vectors[next++].iov_len;
        if (remaining > 0) {
            vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + remaining;
            vectors[next].iov_len -= remaining;
        }
    }
    return {};
}

std::expected<void, QString> write(const QString& path, const QByteArray& data)
{
    return write(path, QList<QByteArray>{data});
}

std::expected<void, QString> write(const QString& path, const QList<QByteArray>& pieces)
{
    return write(path, [&pieces](int descriptor) {
        QList<QByteArrayView> views;
        views.reserve(pieces.size());
        for (const QByteArray& piece : pieces)
            views.append(piece);
        return writePieces(descriptor, views);
    });
}

std::expected<void, QString> write(const QString& path, const Fill& fill)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(notWritten(path, file.errorString()));
    // Set on the temporary file, which otherwise takes the mode of the file it replaces.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return std::unexpected(notWritten(path, reason));
    }
    // Nothing goes through the file's own buffer, so the descriptor is all there is to write to.
    if (const auto written = fill(file.handle()); !written) {
        file.cancelWriting();
        return std::unexpected(notWritten(path, written.error()));
    }
    if (!file.commit())
        return std::unexpected(notWritten(path, file.errorString()));
    return {};
}

} // namespace kestrelink::AtomicFile
