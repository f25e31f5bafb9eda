#include "core/common/AtomicFileWriter.h"

#include "core/common/AtomicFile.h"
#include "core/common/Logging.h"

#include <QFile>
#include <QPromise>

#include <memory>

namespace kestrelink {

AtomicFileWriter::AtomicFileWriter(QString path, std::function<void()> beforeEachWrite)
    : m_path(std::move(path)), m_beforeEachWrite(std::move(beforeEachWrite))
{
    m_thread.setMaxThreadCount(1);
}

AtomicFileWriter::~AtomicFileWriter()
{
    waitForDone();
}

QFuture<AtomicFileWriter::Result> AtomicFileWriter::write(QList<QByteArray> pieces,
                                                          std::function<void(const Result&)> done)
{
    return write(Content([pieces = std::move(pieces)] { return std::expected<QList<QByteArray>, QString>(pieces); }),
                 std::move(done));
}

QFuture<AtomicFileWriter::Result> AtomicFileWriter::write(Content content, std::function<void(const Result&)> done)
{
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    m_thread.start([path = m_path, content = std::move(content), done = std::move(done), promise,
                    before = m_beforeEachWrite] {
        if (before)
            before();
        // The file being replaced stays open until the caller has its answer: releasing the
        // blocks of a large file takes the file system a while, and nobody needs to wait for it.
        QFile replaced(path);
        if (!replaced.open(QIODevice::ReadOnly))
            qCDebug(Logger::app()) << "Replaced file not held reason=" << replaced.errorString();
        const auto pieces = content();
        const Result result = pieces ? AtomicFile::write(path, *pieces) : Result(std::unexpected(pieces.error()));
        if (done)
            done(result);
        promise->addResult(result);
        promise->finish();
    });
    return future;
}

void AtomicFileWriter::waitForDone()
{
    m_thread.waitForDone();
}

} // namespace kestrelink
