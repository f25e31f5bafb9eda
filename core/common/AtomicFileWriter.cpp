#include "core/common/AtomicFileWriter.h"

#include "core/common/AtomicFile.h"

#include <QPromise>

#include <memory>

namespace kestrelink {

AtomicFileWriter::AtomicFileWriter(QString path) : m_path(std::move(path))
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
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    m_thread.start([path = m_path, pieces = std::move(pieces), done = std::move(done), promise] {
        const Result result = AtomicFile::write(path, pieces);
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
