#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace benchsupport {

// Busy threads on every core and a writer that keeps the disk syncing, for as long as it lives.
class MachineLoad {
public:
    explicit MachineLoad(const QString& folder)
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            m_threads.emplace_back([this] {
                double x = 1;
                while (!m_stop.load(std::memory_order_relaxed))
                    x = std::sqrt(x + 1.5);
                benchmark::DoNotOptimize(x);
            });
        }
        const QByteArray path = QFile::encodeName(QDir(folder).filePath(QStringLiteral("load.bin")));
        m_threads.emplace_back([this, path] {
            const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const std::vector<char> block(1 << 20, 'x');
            int written = 0;
            while (fd >= 0 && !m_stop.load(std::memory_order_relaxed)) {
                if (::write(fd, block.data(), block.size()) < 0)
                    break;
                ::fdatasync(fd);
                // Sixty-four megabytes, then over again.
                if (++written % 64 == 0)
                    ::lseek(fd, 0, SEEK_SET);
            }
            if (fd >= 0)
                ::close(fd);
        });
    }
    ~MachineLoad()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

} // namespace benchsupport
