#include "core/common/AtomicFileWriter.h"

#include "core/common/AtomicFile.h"
#include "core/common/Logging.h"

#include <QFile>

namespace kestrelink {

AtomicFileWriter::AtomicFileWriter(QString path, std::function<void()> beforeEachWrite)
    : m_path(std::move(path)), m_writer(std::move(beforeEachWrite))
{
}

QFuture<AtomicFileWriter::Result> AtomicFileWriter::write(QList<QByteArray> pieces,
                                                          std::function<void(const Result&)> done)
{
    return write(Content([pieces = std::move(pieces)] { return std::expected<QList<QByteArray>, QString>(pieces); }),
                 std::move(done));
}

QFuture<AtomicFileWriter::Result> AtomicFileWriter::write(Content content, std::function<void(const Result&)> done)
{
    return m_writer.write(
        [path = m_path, content = std::move(content)](std::shared_ptr<void>& held) -> Result {
            // The file being replaced stays open until the callers have their answer: releasing
            // the blocks of a large file takes the file system a while, and nobody needs to
            // wait for it.
            auto replaced = std::make_shared<QFile>(path);
            if (replaced->open(QIODevice::ReadOnly))
                held = replaced;
            else
                qCDebug(Logger::app()) << "Replaced file not held reason=" << replaced->errorString();
            const auto pieces = content();
            return pieces ? AtomicFile::write(path, *pieces) : Result(std::unexpected(pieces.error()));
        },
        std::move(done));
}

} // namespace kestrelink
