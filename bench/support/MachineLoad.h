#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace benchsupport {

// Threads that keep a core busy each, for as long as they live.
class BusyLoops {
public:
    explicit BusyLoops(unsigned count)
    {
        for (unsigned i = 0; i < count; ++i) {
            m_threads.emplace_back([this] {
                // Named, so that a trace tells the load from the program's own threads.
                pthread_setname_np(pthread_self(), "busy loop");
                double x = 1;
                while (!m_stop.load(std::memory_order_relaxed))
                    x = std::sqrt(x + 1.5);
                benchmark::DoNotOptimize(x);
            });
        }
    }
    ~BusyLoops()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// A neighbour that keeps the disk busy: a large file in `folder` written and synced in a loop,
// a megabyte at a time, sixty-four of them and over again, for as long as it lives.
class DiskNeighbour {
public:
    explicit DiskNeighbour(const QString& folder)
    {
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("load.bin")));
        m_thread = std::thread([this, path] {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const std::vector<char> block(1 << 20, 'x');
            int written = 0;
            while (fd >= 0 && !m_stop.load(std::memory_order_relaxed)) {
                if (::write(fd, block.data(), block.size()) < 0)
                    break;
                ::fdatasync(fd);
                if (++written % 64 == 0)
                    ::lseek(fd, 0, SEEK_SET);
            }
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~DiskNeighbour()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Busy threads on every core and a writer that keeps the disk syncing, for as long as it lives.
class MachineLoad {
public:
    explicit MachineLoad(const QString& folder)
        : m_loops(std::max(1u, std::thread::hardware_concurrency())), m_disk(folder)
    {
    }

private:
    BusyLoops m_loops;
    DiskNeighbour m_disk;
};

} // namespace benchsupport
