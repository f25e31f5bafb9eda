#pragma once

#include "core/meetings/MeetingFailure.h"
#include "core/meetings/RunCancellation.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace kestrelink {

// Runs the part jobs of a transcription run on workers, at most `limit` at a time, and hands
// each finished part to the run on the main thread in the order the parts finish. After the
// first failed job no new job starts, while those under way finish and their texts still
// reach the run. Lives on the main thread; destroying it cancels its jobs and waits for them.
class MeetingTranscriptionQueue : public QObject {
    Q_OBJECT
public:
    using Outcome = std::expected<void, MeetingFailure>;
    // One part's job, on a worker: its text or why it has none.
    using Job = std::function<std::expected<QString, MeetingFailure>(int index)>;
    // Records a finished part, on the main thread; a failure stops the whole queue at once.
    using Completion = std::function<Outcome(int index, const QString& text)>;
    using Finished = std::function<void(const Outcome&)>;

    explicit MeetingTranscriptionQueue(std::shared_ptr<RunCancellation> cancellation, QObject* parent = nullptr);
    ~MeetingTranscriptionQueue() override;

    // `finished` runs once every started job has ended: with the first job failure in
    // finishing order, the completion's failure, the cancellation, or success. With no
    // indices it runs before this returns. The queue may be destroyed from `finished`.
    void run(const QList<int>& indices, int limit, Job job, Completion completion, Finished finished);
    // Starts nothing more, cancels the jobs under way and ends with the cancellation once
    // they have ended.
    void cancel();

    int running() const { return m_running; }

private:
    void startNext();
    void jobEnded(int index, const std::expected<QString, MeetingFailure>& result);
    void stop(const MeetingFailure& failure);
    void finishIfIdle();

    std::shared_ptr<RunCancellation> m_cancellation;
    // Held apart, so that an idle pool can end its threads away from the thread that drops it.
    std::unique_ptr<QThreadPool> m_pool = std::make_unique<QThreadPool>();
    QList<int> m_indices;
    qsizetype m_next = 0;
    int m_running = 0;
    Job m_job;
    Completion m_completion;
    Finished m_finished;
    std::optional<MeetingFailure> m_firstFailure;
    // A completion failed or the queue was cancelled: nothing more reaches the run.
    std::optional<MeetingFailure> m_stopped;
};

} // namespace kestrelink
