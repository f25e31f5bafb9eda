#pragma once

#include "core/library/LibraryIndexFile.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <mutex>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kestrelink::test {

// Counts the whole-file reads of the index that outside changes cause, and the threads they
// run on, from the store's own log line for each.
class IndexReads {
public:
    IndexReads()
    {
        s_reads = this;
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            if (message.contains(QStringLiteral("read again on a worker"))) {
                const std::lock_guard lock(s_reads->m_mutex);
                s_reads->m_threads.append(QThread::currentThread());
            }
            s_reads->m_previous(type, context, message);
        });
    }
    ~IndexReads()
    {
        qInstallMessageHandler(m_previous);
        s_reads = nullptr;
    }
    qsizetype count() const
    {
        const std::lock_guard lock(m_mutex);
        return m_threads.size();
    }
    bool anyOnMainThread() const
    {
        const std::lock_guard lock(m_mutex);
        return m_threads.contains(QCoreApplication::instance()->thread());
    }
    void reset()
    {
        const std::lock_guard lock(m_mutex);
        m_threads.clear();
    }

private:
    static inline IndexReads* s_reads = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable std::mutex m_mutex;
    QList<QThread*> m_threads;
};

// Every look at "library.json" from the interface thread (an open, a read, a look at its
// stamp), counted while it lives.
class IndexLooksOnMainThread {
public:
    IndexLooksOnMainThread()
    {
        LibraryIndexAccess::setObserver([this] {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
                ++m_count;
                return;
            }
            // A worker that wakes like the interface thread, or at its nice value, takes the
            // processor from it on a busy machine.
            errno = 0;
            const int nice = ::getpriority(PRIO_PROCESS, id_t(::gettid()));
            if (::sched_getscheduler(0) != SCHED_BATCH || nice <= 0)
                ++m_workersBesideTheInterfaceThread;
        });
    }
    ~IndexLooksOnMainThread() { LibraryIndexAccess::setObserver({}); }
    int count() const { return m_count; }
    // Looks from workers not a step below the interface thread.
    int workersBesideTheInterfaceThread() const { return m_workersBesideTheInterfaceThread; }

private:
    int m_count = 0;
    std::atomic<int> m_workersBesideTheInterfaceThread = 0;
};

} // namespace kestrelink::test
