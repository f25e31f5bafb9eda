#include "core/library/LibraryIndexFile.h"

#include "core/common/AtomicFile.h"

#include <QFile>

#include <simdjson.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace kestrelink {

namespace {

constexpr qsizetype padding = qsizetype(simdjson::SIMDJSON_PADDING);

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Copies [offset, offset + size) of `source` to the current end of `target`, in the kernel
// where it can, else through a buffer.
std::expected<void, QString> copyRange(int source, qint64 offset, qint64 size, int target)
{
    loff_t from = offset;
    qint64 left = size;
    bool kernelCopy = true;
    QByteArray buffer;
    while (left > 0) {
        if (kernelCopy) {
            const ssize_t copied = ::copy_file_range(source, &from, target, nullptr, size_t(left), 0);
            if (copied > 0) {
                left -= copied;
                continue;
            }
            if (copied < 0 && errno == EINTR)
                continue;
            if (copied == 0)
                return std::unexpected(QStringLiteral("the index it was copied from ended early"));
            // Another kind of file system, or a kernel without it: copied by hand instead.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return std::unexpected(systemError());
            kernelCopy = false;
            buffer.resize(qsizetype(std::min<qint64>(left, 1 << 20)));
        }
        const ssize_t read = ::pread(source, buffer.data(), size_t(std::min<qint64>(left, buffer.size())), from);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return std::unexpected(systemError());
        if (read == 0)
            return std::unexpected(QStringLiteral("the index it was copied from ended early"));
        if (const auto written = AtomicFile::writePieces(target, {QByteArrayView(buffer.constData(), read)}); !written)
            return written;
        from += read;
        left -= read;
    }
    return {};
}

// Closes replaced index files on one thread made at the first index opened, usually as the
// library loads. Making a thread waits for any library another thread is loading at that
// moment (an engine module, say), which must not hold up whoever lets go of an index, and the
// last holder may also let go as the process ends, when no thread pool is left to take the
// work. Never destroyed: the process's end closes what is still queued.
class ReplacedFileCloser {
public:
    static ReplacedFileCloser& instance()
    {
        static auto* closer = new ReplacedFileCloser;
        return *closer;
    }

    void close(int descriptor)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_queue.push_back(descriptor);
        }
        m_queued.notify_one();
    }

private:
    ReplacedFileCloser()
    {
        std::thread([this] { run(); }).detach();
    }

    [[noreturn]] void run()
    {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [this] { return !m_queue.empty(); });
            const int descriptor = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            ::close(descriptor);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::deque<int> m_queue;
};

} // namespace

LibraryIndexFile::LibraryIndexFile(int descriptor, QString path, bool compact)
    : m_descriptor(descriptor), m_path(std::move(path)), m_compact(compact)
{
}

LibraryIndexFile::~LibraryIndexFile()
{
    if (m_descriptor < 0)
        return;
    // The last holder of a replaced index frees its blocks when it lets go: the file system
    // takes a while for tens of megabytes, and whoever let go of it does not wait for that.
    ReplacedFileCloser::instance().close(m_descriptor);
}

std::expected<std::shared_ptr<const LibraryIndexFile>, QString> LibraryIndexFile::open(const QString& path, bool compact)
{
    // Its closer is ready before anything lets go of an index.
    ReplacedFileCloser::instance();
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::unexpected(QStringLiteral("The file \"%1\" could not be opened (%2).").arg(path, systemError()));
    return std::shared_ptr<const LibraryIndexFile>(new LibraryIndexFile(descriptor, path, compact));
}

std::expected<QByteArray, QString> LibraryIndexFile::read(qint64 offset, qint64 size) const
{
    QByteArray data(qsizetype(size) + padding, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const ssize_t read = ::pread(m_descriptor, data.data() + done, size_t(size - done), offset + done);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            const QString reason = read < 0 ? systemError() : QStringLiteral("it ended early");
            return std::unexpected(QStringLiteral("The file \"%1\" could not be read (%2).").arg(m_path, reason));
        }
        done += read;
    }
    std::memset(data.data() + size, 0, size_t(padding));
    // The room stays behind the end: resizing down keeps the allocation.
    data.resize(qsizetype(size));
    return data;
}

std::expected<QByteArray, QString> LibraryIndexFile::readAll() const
{
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0)
        return std::unexpected(QStringLiteral("The file \"%1\" could not be read (%2).").arg(m_path, systemError()));
    return read(0, qint64(status.st_size));
}

std::expected<QByteArray, QString> StoredEntryText::read() const
{
    if (m_file)
        return m_file->read(m_offset, m_size);
    QByteArray data;
    data.reserve(m_bytes.size() + padding);
    data.append(m_bytes);
    std::memset(data.data() + data.size(), 0, size_t(padding));
    return data;
}

bool StoredEntryText::isSameAs(const StoredEntryText& other) const
{
    if (m_file || other.m_file)
        return m_file == other.m_file && m_offset == other.m_offset && m_size == other.m_size;
    return !m_bytes.isNull() && m_bytes.constData() == other.m_bytes.constData() && m_bytes.size() == other.m_bytes.size();
}

namespace LibraryIndexFileWriter {

std::expected<WrittenLibraryIndex, QString> write(const QString& path, const QList<StoredEntryText>& pieces)
{
    WrittenLibraryIndex written;
    written.offsets.reserve(pieces.size());
    written.sizes.reserve(pieces.size());
    const auto fill = [&](int target) -> std::expected<void, QString> {
        qint64 end = 0;
        QList<QByteArrayView> memory;
        const auto flushMemory = [&]() -> std::expected<void, QString> {
            if (memory.isEmpty())
                return {};
            const auto done = AtomicFile::writePieces(target, memory);
            memory.clear();
            return done;
        };
        const auto landed = [&](qint64 size) {
            written.offsets.append(end);
            written.sizes.append(size);
            end += size;
        };
        QByteArray compact;
        for (qsizetype i = 0; i < pieces.size();) {
            const StoredEntryText& piece = pieces[i];
            if (piece.isNull())
                return std::unexpected(QStringLiteral("an entry had no text to write"));
            if (!piece.file()) {
                memory.append(piece.bytes());
                landed(piece.size());
                ++i;
                continue;
            }
            if (const auto flushed = flushMemory(); !flushed)
                return flushed;
            if (!piece.file()->isCompact()) {
                // Written only in the form this build writes.
                const auto text = piece.read();
                if (!text)
                    return std::unexpected(text.error());
                compact.resize(text->size());
                size_t size = 0;
                if (simdjson::minify(text->constData(), size_t(text->size()), compact.data(), size) != simdjson::SUCCESS)
                    return std::unexpected(QStringLiteral("an entry's text is no JSON"));
                if (const auto done = AtomicFile::writePieces(target, {QByteArrayView(compact.constData(), qsizetype(size))});
                    !done)
                    return done;
                landed(qint64(size));
                ++i;
                continue;
            }
            // Entries that lie next to each other in the same file, the one byte between them
            // the separator, go as one range; so does the separator written between them.
            const qint64 start = end;
            landed(piece.size());
            qint64 rangeEnd = piece.offset() + piece.size();
            qsizetype next = i + 1;
            while (next + 1 < pieces.size() && pieces[next].isInMemory() && pieces[next].bytes() == ","
                   && pieces[next + 1].file() == piece.file() && pieces[next + 1].offset() == rangeEnd + 1) {
                landed(1);
                landed(pieces[next + 1].size());
                rangeEnd = pieces[next + 1].offset() + pieces[next + 1].size();
                next += 2;
            }
            if (const auto copied = copyRange(piece.file()->descriptor(), piece.offset(), rangeEnd - piece.offset(), target);
                !copied)
                return copied;
            Q_ASSERT(end == start + rangeEnd - piece.offset());
            i = next;
        }
        return flushMemory();
    };
    if (const auto saved = AtomicFile::write(path, fill); !saved)
        return std::unexpected(saved.error());
    // Nothing else writes the index meanwhile: this process writes it on this thread alone,
    // and holds the library's lock against every other.
    auto file = LibraryIndexFile::open(path, true);
    if (!file)
        return std::unexpected(file.error());
    written.file = std::move(*file);
    return written;
}

} // namespace LibraryIndexFileWriter

} // namespace kestrelink
