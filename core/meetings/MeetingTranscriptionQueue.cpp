#include "core/meetings/MeetingTranscriptionQueue.h"

#include <QPointer>

#include <algorithm>

namespace kestrelink {

MeetingTranscriptionQueue::MeetingTranscriptionQueue(std::shared_ptr<RunCancellation> cancellation, QObject* parent)
    : QObject(parent), m_cancellation(std::move(cancellation))
{
}

MeetingTranscriptionQueue::~MeetingTranscriptionQueue()
{
    m_cancellation->cancel();
    // A job under way may still use what it was given: it is waited for.
    if (m_running > 0) {
        m_pool->waitForDone();
        return;
    }
    // Every job has ended and been heard of: only the pool's threads are left to end, which
    // can take milliseconds, and the run that drops this queue does so on the main thread.
    QThreadPool::globalInstance()->start([pool = std::shared_ptr<QThreadPool>(std::move(m_pool))]() mutable { pool.reset(); });
}

void MeetingTranscriptionQueue::run(const QList<int>& indices, int limit, Job job, Completion completion,
                                    Finished finished)
{
    m_indices = indices;
    m_next = 0;
    m_job = std::move(job);
    m_completion = std::move(completion);
    m_finished = std::move(finished);
    m_firstFailure.reset();
    m_stopped.reset();
    const int window = std::max(1, limit);
    m_pool->setMaxThreadCount(window);
    if (m_indices.isEmpty()) {
        finishIfIdle();
        return;
    }
    for (int i = 0; i < window && m_next < m_indices.size(); ++i)
        startNext();
}

void MeetingTranscriptionQueue::startNext()
{
    const int index = m_indices[m_next++];
    ++m_running;
    QPointer<MeetingTranscriptionQueue> self(this);
    m_pool->start([self, job = m_job, index] {
        const auto result = job(index);
        // A queue that is gone waited for this job in its destructor and wants nothing more.
        QMetaObject::invokeMethod(
            self.data(),
            [self, index, result] {
                if (self)
                    self->jobEnded(index, result);
            },
            Qt::QueuedConnection);
    });
}

void MeetingTranscriptionQueue::jobEnded(int index, const std::expected<QString, MeetingFailure>& result)
{
    --m_running;
    if (!m_stopped && m_cancellation->isCancelled())
        stop(MeetingFailure::cancellation());
    if (m_stopped) {
        finishIfIdle();
        return;
    }
    if (!result) {
        if (!m_firstFailure)
            m_firstFailure = result.error();
        finishIfIdle();
        return;
    }
    if (const Outcome recorded = m_completion(index, *result); !recorded) {
        stop(recorded.error());
        finishIfIdle();
        return;
    }
    if (!m_firstFailure && m_next < m_indices.size())
        startNext();
    finishIfIdle();
}

void MeetingTranscriptionQueue::cancel()
{
    if (m_stopped)
        return;
    stop(MeetingFailure::cancellation());
    finishIfIdle();
}

void MeetingTranscriptionQueue::stop(const MeetingFailure& failure)
{
    m_stopped = failure;
    m_cancellation->cancel();
}

void MeetingTranscriptionQueue::finishIfIdle()
{
    if (m_running > 0 || !m_finished)
        return;
    Outcome outcome;
    if (m_stopped)
        outcome = std::unexpected(*m_stopped);
    else if (m_firstFailure)
        outcome = std::unexpected(*m_firstFailure);
    // The run may destroy the queue from here: nothing touches it afterwards.
    const Finished finished = std::exchange(m_finished, {});
    finished(outcome);
}

} // namespace kestrelink
