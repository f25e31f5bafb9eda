#include "core/common/AtomicFileWriter.h"

#include "core/common/AtomicFile.h"
#include "core/common/Logging.h"

#include <QFile>
#include <QPromise>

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
    std::lock_guard lock(m_mutex);
    if (!m_waiting)
        m_waiting.emplace();
    // The content waiting so far is never written: this one holds what it held and more.
    m_waiting->content = std::move(content);
    m_waiting->done.push_back(std::move(done));
    m_waiting->promises.push_back(std::move(promise));
    if (!m_running) {
        m_running = true;
        m_thread.start([this] { drain(); });
    }
    return future;
}

// Runs on the writer's thread until nothing waits.
void AtomicFileWriter::drain()
{
    for (;;) {
        Job job;
        {
            std::lock_guard lock(m_mutex);
            if (!m_waiting) {
                m_running = false;
                return;
            }
            job = std::move(*m_waiting);
            m_waiting.reset();
        }
        if (m_beforeEachWrite)
            m_beforeEachWrite();
        // The file being replaced stays open until the callers have their answer: releasing
        // the blocks of a large file takes the file system a while, and nobody needs to wait
        // for it.
        QFile replaced(m_path);
        if (!replaced.open(QIODevice::ReadOnly))
            qCDebug(Logger::app()) << "Replaced file not held reason=" << replaced.errorString();
        const auto pieces = job.content();
        const Result result = pieces ? AtomicFile::write(m_path, *pieces) : Result(std::unexpected(pieces.error()));
        for (const auto& done : job.done) {
            if (done)
                done(result);
        }
        for (const auto& promise : job.promises) {
            promise->addResult(result);
            promise->finish();
        }
    }
}

void AtomicFileWriter::waitForDone()
{
    m_thread.waitForDone();
}

} // namespace kestrelink
