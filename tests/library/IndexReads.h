#pragma once

#include "core/library/LibraryIndexFile.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QThread>

#include <mutex>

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
            if (QThread::currentThread() == QCoreApplication::instance()->thread())
                ++m_count;
        });
    }
    ~IndexLooksOnMainThread() { LibraryIndexAccess::setObserver({}); }
    int count() const { return m_count; }

private:
    int m_count = 0;
};

} // namespace kestrelink::test
