#pragma once

#include "core/common/LatestOnlyWriter.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QString>

#include <expected>
#include <functional>

namespace kestrelink {

// Writes one file whole and atomically, as AtomicFile does, on a thread of its own; a caller
// either waits for the result or goes on and hears of it later. Only the latest content
// matters: at most one write runs and one waits (LatestOnlyWriter), and the last write started
// is what the file holds in the end.
class AtomicFileWriter {
public:
    using Result = std::expected<void, QString>;

    // `beforeEachWrite` runs on the writer's thread before every write that really reaches
    // the file: a test holds writes back with it, as a slow disk would.
    explicit AtomicFileWriter(QString path, std::function<void()> beforeEachWrite = {});

    // Starts writing `pieces`, one after the other, as the file's whole content. `done`, when
    // given, runs on the writer's thread with the result before the future finishes.
    QFuture<Result> write(QList<QByteArray> pieces, std::function<void(const Result&)> done = {});
    // The same for content made on the writer's thread, so that encoding a large file does
    // not hold the caller either: `content` gives the pieces, or the reason there are none.
    using Content = std::function<std::expected<QList<QByteArray>, QString>()>;
    QFuture<Result> write(Content content, std::function<void(const Result&)> done = {});
    void waitForDone() { m_writer.waitForDone(); }

private:
    QString m_path;
    LatestOnlyWriter<Result> m_writer;
};

} // namespace kestrelink
