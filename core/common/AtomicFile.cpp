#include "core/common/AtomicFile.h"

#include <QSaveFile>

namespace kestrelink::AtomicFile {

std::expected<void, QString> write(const QString& path, const QByteArray& data)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::unexpected(QStringLiteral("The file \"%1\" could not be written (%2).").arg(path, file.errorString()));
    if (file.write(data) != data.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return std::unexpected(QStringLiteral("The file \"%1\" could not be written (%2).").arg(path, reason));
    }
    if (!file.commit())
        return std::unexpected(QStringLiteral("The file \"%1\" could not be written (%2).").arg(path, file.errorString()));
    return {};
}

} // namespace kestrelink::AtomicFile
