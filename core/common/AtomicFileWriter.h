#pragma once

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QPromise>
#include <QString>
#include <QThreadPool>

#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrelink {

// Writes one file whole and atomically, as AtomicFile does, on a thread of its own; a caller
// either waits for the result or goes on and hears of it later.
//
// Every write replaces the whole file, so only the latest content matters: at most one write
// runs and one waits. A write started while another waits takes the waiting one's place, and
// the callers of the one replaced hear the outcome of the write that replaced it, which holds
// their content's successor. The last write started is what the file holds in the end.
class AtomicFileWriter {
public:
    using Result = std::expected<void, QString>;

    // `beforeEachWrite` runs on the writer's thread before every write that really reaches
    // the file: a test holds writes back with it, as a slow disk would.
    explicit AtomicFileWriter(QString path, std::function<void()> beforeEachWrite = {});
    // Waits for every write started.
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Starts writing `pieces`, one after the other, as the file's whole content. `done`, when
    // given, runs on the writer's thread with the result before the future finishes.
    QFuture<Result> write(QList<QByteArray> pieces, std::function<void(const Result&)> done = {});
    // The same for content made on the writer's thread, so that encoding a large file does
    // not hold the caller either: `content` gives the pieces, or the reason there are none.
    using Content = std::function<std::expected<QList<QByteArray>, QString>()>;
    QFuture<Result> write(Content content, std::function<void(const Result&)> done = {});
    void waitForDone();

private:
    // The content to write next and everyone who waits for it.
    struct Job {
        Content content;
        std::vector<std::function<void(const Result&)>> done;
        std::vector<std::shared_ptr<QPromise<Result>>> promises;
    };
    void drain();

    QString m_path;
    std::function<void()> m_beforeEachWrite;
    std::mutex m_mutex;
    std::optional<Job> m_waiting;
    bool m_running = false;
    QThreadPool m_thread;
};

} // namespace kestrelink
