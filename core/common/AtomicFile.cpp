#include "core/common/AtomicFile.h"

#include <QSaveFile>

namespace kestrelink::AtomicFile {

namespace {

QString notWritten(const QString& path, const QString& reason)
{
    return QStringLiteral("The file \"%1\" could not be written (%2).").arg(path, reason);
}

} // namespace

std::expected<void, QString> write(const QString& path, const QByteArray& data)
{
    return write(path, QList<QByteArray>{data});
}

std::expected<void, QString> write(const QString& path, const QList<QByteArray>& pieces)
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
    for (const QByteArray& piece : pieces) {
        if (file.write(piece) != piece.size()) {
            const QString reason = file.errorString();
            file.cancelWriting();
            return std::unexpected(notWritten(path, reason));
        }
    }
    if (!file.commit())
        return std::unexpected(notWritten(path, file.errorString()));
    return {};
}

} // namespace kestrelink::AtomicFile
