#include "core/library/LibraryIndexFile.h"

#include "core/common/AtomicFile.h"
#include "core/common/FreedMemory.h"
#include "core/library/LibraryIndexLinks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <simdjson.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrelink {

namespace LibraryIndexAccess {

namespace {
std::atomic<bool> s_observed = false;
std::mutex s_observerMutex;
std::function<void()> s_observer;
} // namespace

void setObserver(std::function<void()> observer)
{
    const std::lock_guard lock(s_observerMutex);
    s_observer = std::move(observer);
    s_observed = bool(s_observer);
}

void observe()
{
    if (!s_observed.load(std::memory_order_relaxed))
        return;
    const std::lock_guard lock(s_observerMutex);
    if (s_observer)
        s_observer();
}

} // namespace LibraryIndexAccess


namespace {

constexpr qsizetype padding = qsizetype(simdjson::SIMDJSON_PADDING);

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

std::mutex rangeCopyMutex;
LibraryIndexFileWriter::RangeCopy rangeCopy;
std::function<void()> beforeReplace;

ssize_t copyFileRange(int source, loff_t* offset, int target, size_t length)
{
    {
        const std::lock_guard lock(rangeCopyMutex);
        if (rangeCopy)
            return rangeCopy(source, offset, target, length);
    }
    return ::copy_file_range(source, offset, target, nullptr, length, 0);
}

const QString changedText = QStringLiteral("the index was changed on disk by someone else");

IndexWriteFailure failed(const QString& message)
{
    return IndexWriteFailure{message, false};
}

IndexWriteFailure changedOnDisk()
{
    return IndexWriteFailure{changedText, true};
}

FileStamp stampOf(const struct stat& status)
{
    return FileStamp{status.st_dev,
                     status.st_ino,
                     qint64(status.st_size),
                     qint64(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                     qint64(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec};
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
            const ssize_t copied = copyFileRange(source, &from, target, size_t(left));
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

std::optional<FileStamp> FileStamp::ofDescriptor(int descriptor)
{
    LibraryIndexAccess::observe();
    struct stat status {};
    if (::fstat(descriptor, &status) != 0)
        return std::nullopt;
    return stampOf(status);
}

std::optional<FileStamp> FileStamp::ofPath(const QString& path)
{
    LibraryIndexAccess::observe();
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return stampOf(status);
}

LibraryIndexFile::LibraryIndexFile(int descriptor, QString path, bool compact, FileStamp stamp)
    : m_descriptor(descriptor), m_path(std::move(path)), m_compact(compact), m_stamp(stamp)
{
}

FileStamp LibraryIndexFile::stamp() const
{
    const std::lock_guard lock(m_stampMutex);
    return m_stamp;
}

bool LibraryIndexFile::isUnchanged() const
{
    LibraryIndexAccess::observe();
    const auto now = FileStamp::ofDescriptor(m_descriptor);
    const std::lock_guard lock(m_stampMutex);
    if (now && m_renaming) {
        FileStamp renamed = *now;
        renamed.changed = m_stamp.changed;
        return renamed == m_stamp;
    }
    return now && *now == m_stamp;
}

void LibraryIndexFile::renameStarts() const
{
    const std::lock_guard lock(m_stampMutex);
    m_renaming = true;
}

bool LibraryIndexFile::isWhatThePathHolds() const
{
    LibraryIndexAccess::observe();
    const auto now = FileStamp::ofPath(m_path);
    const std::lock_guard lock(m_stampMutex);
    return now && *now == m_stamp;
}

void LibraryIndexFile::replacedByRename() const
{
    const auto now = FileStamp::ofDescriptor(m_descriptor);
    const std::lock_guard lock(m_stampMutex);
    m_renaming = false;
    if (now && now->device == m_stamp.device && now->inode == m_stamp.inode && now->size == m_stamp.size
        && now->modified == m_stamp.modified)
        m_stamp.changed = now->changed;
}

std::expected<std::shared_ptr<const LibraryIndexFile>, QString> LibraryIndexFile::adopt(int descriptor, const QString& path)
{
    ReplacedFileCloser::instance();
    const auto stamp = FileStamp::ofDescriptor(descriptor);
    if (!stamp) {
        const QString error = systemError();
        ::close(descriptor);
        return std::unexpected(QStringLiteral("The file \"%1\" could not be read (%2).").arg(path, error));
    }
    return std::shared_ptr<const LibraryIndexFile>(new LibraryIndexFile(descriptor, path, true, *stamp));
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
    LibraryIndexAccess::observe();
    // Its closer is ready before anything lets go of an index.
    ReplacedFileCloser::instance();
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return std::unexpected(QStringLiteral("The file \"%1\" could not be opened (%2).").arg(path, systemError()));
    const auto stamp = FileStamp::ofDescriptor(descriptor);
    if (!stamp) {
        const QString error = systemError();
        ::close(descriptor);
        return std::unexpected(QStringLiteral("The file \"%1\" could not be read (%2).").arg(path, error));
    }
    return std::shared_ptr<const LibraryIndexFile>(new LibraryIndexFile(descriptor, path, compact, *stamp));
}

// A megabyte at a time: one read of a whole large index stays in the kernel for tens of
// milliseconds, and a kernel that does not preempt itself keeps the interface thread from a
// processor it shares with the reader for all that time.
static constexpr qint64 kReadPiece = 1 << 20;

std::expected<QByteArray, QString> LibraryIndexFile::read(qint64 offset, qint64 size) const
{
    LibraryIndexAccess::observe();
    QByteArray data(qsizetype(size) + padding, Qt::Uninitialized);
    qint64 done = 0;
    while (done < size) {
        const auto piece = size_t(std::min(size - done, kReadPiece));
        const ssize_t read = ::pread(m_descriptor, data.data() + done, piece, offset + done);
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
    LibraryIndexAccess::observe();
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0)
        return std::unexpected(QStringLiteral("The file \"%1\" could not be read (%2).").arg(m_path, systemError()));
    return read(0, qint64(status.st_size));
}

StoredEntryText StoredEntryText::encodedOnUse(Encoding encoding)
{
    StoredEntryText text;
    text.m_encoded = std::make_shared<Encoded>(std::move(encoding));
    return text;
}

const std::expected<QByteArray, QString>& StoredEntryText::Encoded::text()
{
    std::call_once(once, [this] {
        result = encoding();
        // What it captured (the whole entry) goes once the text is made.
        encoding = nullptr;
    });
    return result;
}

const QByteArray& StoredEntryText::bytes() const
{
    if (!m_encoded)
        return m_bytes;
    static const QByteArray none;
    const auto& text = m_encoded->text();
    return text ? *text : none;
}

QString StoredEntryText::failure() const
{
    if (!m_encoded)
        return QString();
    const auto& text = m_encoded->text();
    return text ? QString() : text.error();
}

std::expected<QByteArray, QString> StoredEntryText::read() const
{
    if (m_encoded && !m_encoded->text())
        return std::unexpected(m_encoded->text().error());
    if (m_file) {
        auto text = m_file->read(m_offset, m_size);
        // The range is the entry's only in the version it was found in.
        if (text && !m_file->isUnchanged())
            return std::unexpected(QStringLiteral("The file \"%1\" changed since the entry was found in it.").arg(m_file->path()));
        return text;
    }
    const QByteArray& bytes = this->bytes();
    QByteArray data;
    data.reserve(bytes.size() + padding);
    data.append(bytes);
    std::memset(data.data() + data.size(), 0, size_t(padding));
    return data;
}

bool StoredEntryText::isSameAs(const StoredEntryText& other) const
{
    if (m_encoded || other.m_encoded)
        return m_encoded == other.m_encoded;
    if (m_file || other.m_file)
        return m_file == other.m_file && m_offset == other.m_offset && m_size == other.m_size;
    return !m_bytes.isNull() && m_bytes.constData() == other.m_bytes.constData() && m_bytes.size() == other.m_bytes.size();
}

void LibraryIndexOnDisk::readAgain(std::shared_ptr<const LibraryIndexFile> file)
{
    const std::lock_guard lock(m_mutex);
    m_current.store(std::move(file));
    ++m_generation;
}

quint64 LibraryIndexOnDisk::generation() const
{
    return m_generation.load();
}

std::shared_ptr<const LibraryIndexFile> LibraryIndexOnDisk::current() const
{
    return m_current.load();
}

bool LibraryIndexOnDisk::isChangedOnDisk() const
{
    for (;;) {
        const quint64 replaces = m_replaces.load();
        if (replaces % 2 != 0)
            return false;
        const auto version = current();
        // The path is looked at through its links: a link to a file not made yet is no index.
        const bool changed = version ? !version->isUnchanged() || !version->isWhatThePathHolds()
                                     : QFileInfo::exists(m_path);
        if (m_replaces.load() == replaces)
            return changed;
        // A write replaced the file while it was looked at: asked again about the version it made.
    }
}

std::expected<std::shared_ptr<const LibraryIndexFile>, IndexWriteFailure>
LibraryIndexOnDisk::replace(quint64 generation, const Replace& replace)
{
    const std::lock_guard lock(m_mutex);
    if (generation != m_generation.load())
        return std::unexpected(changedOnDisk());
    ++m_replaces;
    const auto ended = qScopeGuard([this] { ++m_replaces; });
    auto replaced = replace(m_current.load());
    if (replaced)
        m_current.store(*replaced);
    return replaced;
}

namespace {

// The path still holds the version the state stands on (none: there was no index).
bool isCurrent(const LibraryIndexOnDisk& disk, const std::shared_ptr<const LibraryIndexFile>& current)
{
    if (current)
        return current->isUnchanged() && current->isWhatThePathHolds();
    // Through its links, as the store reads it: a link whose file is not made yet holds none.
    return !QFileInfo::exists(disk.path());
}

// The written file, read back where it lies: the array's brackets and separators where the
// write put them, and each entry between them one JSON object, whole, with the id of `ids` at
// its position, no id twice. Mapped with zeroed room behind its end for the reader, so that no
// copy of it is made; the entries of a large index are read on several threads.
std::expected<void, QString> checkWritten(int descriptor, const QList<QUuid>& ids, const WrittenLibraryIndex& written)
{
    const auto notAnIndex = [](const QString& what) -> std::expected<void, QString> {
        return std::unexpected(QStringLiteral("the index written does not read back (%1)").arg(what));
    };
    const auto stamp = FileStamp::ofDescriptor(descriptor);
    if (!stamp)
        return std::unexpected(systemError());
    const auto size = size_t(stamp->size);
    // The opening bracket, each entry with a separator between two, the closing bracket.
    const qsizetype pieces = ids.isEmpty() ? 2 : 2 * ids.size() + 1;
    if (written.offsets.size() != pieces || size == 0
        || size_t(written.offsets.last() + written.sizes.last()) != size)
        return notAnIndex(QStringLiteral("%1 bytes").arg(size));
    if (QSet<QUuid>(ids.cbegin(), ids.cend()).size() != ids.size())
        return notAnIndex(QStringLiteral("an entry is listed twice"));
    const auto page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t mapped = (size + padding + page - 1) / page * page;
    void* region = ::mmap(nullptr, mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (region == MAP_FAILED)
        return std::unexpected(systemError());
    const auto unmap = qScopeGuard([&] { ::munmap(region, mapped); });
    // The file's last page reads as zeros behind its end, the pages after it are anonymous.
    if (::mmap(region, size, PROT_READ, MAP_SHARED | MAP_FIXED | MAP_POPULATE, descriptor, 0) == MAP_FAILED)
        return std::unexpected(systemError());
    const char* const text = static_cast<const char*>(region);

    for (qsizetype piece = 0; piece < pieces; piece += 2) {
        const char expected = piece == 0 ? '[' : piece == pieces - 1 ? ']' : ',';
        if (written.sizes[piece] != 1 || text[written.offsets[piece]] != expected)
            return notAnIndex(QStringLiteral("no '%1' at %2").arg(QLatin1Char(expected)).arg(written.offsets[piece]));
    }
    // Entries [first, last) on one thread; the first that fails, none when all read back.
    const auto readEntries = [&](qsizetype first, qsizetype last) -> std::optional<qsizetype> {
        namespace od = simdjson::ondemand;
        od::parser parser;
        for (qsizetype i = first; i < last; ++i) {
            const qint64 offset = written.offsets[1 + 2 * i];
            const simdjson::padded_string_view view(text + offset, size_t(written.sizes[1 + 2 * i]), mapped - size_t(offset));
            od::document document;
            od::object object;
            std::string_view idText;
            if (parser.iterate(view).get(document) || document.get_object().get(object)
                || object.find_field_unordered("id").get_string().get(idText) || object.reset().error())
                return i;
            // Every member stepped over, up to the object's end, which must be the entry's.
            for (auto member : object) {
                if (member.error())
                    return i;
            }
            if (document.current_location().error() != simdjson::OUT_OF_BOUNDS)
                return i;
            if (QUuid::fromString(QAnyStringView(QByteArrayView(idText.data(), qsizetype(idText.size())))) != ids[i])
                return i;
        }
        return std::nullopt;
    };
    std::optional<qsizetype> failed;
    // Half the processors at most: the check follows every save, also while a person works,
    // and readers on all of them leave the interface thread none to wake up on.
    const int threads = size >= (size_t(1) << 20) ? std::clamp(QThread::idealThreadCount() / 2, 1, 4) : 1;
    if (threads == 1) {
        failed = readEntries(0, ids.size());
    } else {
        std::vector<std::optional<qsizetype>> failures(static_cast<size_t>(threads));
        {
            std::vector<std::jthread> readers;
            const qsizetype share = (ids.size() + threads - 1) / threads;
            for (int t = 0; t < threads; ++t) {
                const qsizetype first = std::min(ids.size(), t * share);
                const qsizetype last = std::min(ids.size(), first + share);
                readers.emplace_back([&, t, first, last] { failures[size_t(t)] = readEntries(first, last); });
            }
        }
        for (const auto& failure : failures) {
            if (failure && (!failed || *failure < *failed))
                failed = failure;
        }
        // What the readers' parsers took stays in their threads' pools otherwise.
        returnFreedMemory();
    }
    if (failed)
        return notAnIndex(QStringLiteral("entry %1").arg(*failed + 1));
    return {};
}

// Writes the pieces to `target` (see write).
std::expected<WrittenLibraryIndex, IndexWriteFailure> fillIndex(int target, const QList<StoredEntryText>& pieces)
{
    WrittenLibraryIndex written;
    written.offsets.reserve(pieces.size());
    written.sizes.reserve(pieces.size());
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
            return std::unexpected(failed(QStringLiteral("an entry had no text to write")));
        if (!piece.file()) {
            if (const QString failure = piece.failure(); !failure.isNull())
                return std::unexpected(IndexWriteFailure{failure, false, true});
            memory.append(piece.bytes());
            landed(piece.size());
            ++i;
            continue;
        }
        if (const auto flushed = flushMemory(); !flushed)
            return std::unexpected(failed(flushed.error()));
        // Its bytes are the entry's only while the file is the version they were found in: looked
        // at before and after each range, so that a change made while it is copied is a change
        // to read, not a write that failed.
        const auto versionHolds = [&piece] { return piece.file()->isUnchanged(); };
        if (!versionHolds())
            return std::unexpected(changedOnDisk());
        if (!piece.file()->isCompact()) {
            // Written only in the form this build writes.
            const auto text = piece.read();
            if (!versionHolds())
                return std::unexpected(changedOnDisk());
            if (!text)
                return std::unexpected(failed(text.error()));
            compact.resize(text->size());
            size_t size = 0;
            if (simdjson::minify(text->constData(), size_t(text->size()), compact.data(), size) != simdjson::SUCCESS)
                return std::unexpected(failed(QStringLiteral("an entry's text is no JSON")));
            if (const auto done = AtomicFile::writePieces(target, {QByteArrayView(compact.constData(), qsizetype(size))});
                !done)
                return std::unexpected(failed(done.error()));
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
        const auto copied = copyRange(piece.file()->descriptor(), piece.offset(), rangeEnd - piece.offset(), target);
        if (!versionHolds())
            return std::unexpected(changedOnDisk());
        if (!copied)
            return std::unexpected(failed(copied.error()));
        Q_ASSERT(end == start + rangeEnd - piece.offset());
        i = next;
    }
    if (const auto flushed = flushMemory(); !flushed)
        return std::unexpected(failed(flushed.error()));
    return written;
}

} // namespace

namespace LibraryIndexFileWriter {

bool isTemporaryName(const QString& fileName, const QString& indexName)
{
    static const QString suffix = QStringLiteral(".saving");
    constexpr qsizetype letters = 6;
    if (fileName.size() != indexName.size() + 1 + letters + suffix.size() || !fileName.startsWith(indexName)
        || fileName[indexName.size()] != QLatin1Char('.') || !fileName.endsWith(suffix))
        return false;
    const QStringView made = QStringView(fileName).sliced(indexName.size() + 1, letters);
    return std::all_of(made.begin(), made.end(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
    });
}

void setRangeCopy(RangeCopy copy)
{
    const std::lock_guard lock(rangeCopyMutex);
    rangeCopy = std::move(copy);
}

void setBeforeReplace(std::function<void()> hook)
{
    const std::lock_guard lock(rangeCopyMutex);
    beforeReplace = std::move(hook);
}

std::expected<WrittenLibraryIndex, IndexWriteFailure> write(LibraryIndexOnDisk& disk, quint64 generation,
                                                            const QList<StoredEntryText>& pieces,
                                                            const QList<QUuid>& ids)
{
    const QString& path = disk.path();
    if (generation != disk.generation() || !isCurrent(disk, disk.current()))
        return std::unexpected(changedOnDisk());
    // An index that is a link is replaced where the link leads, beside the file it replaces
    // (on that file's file system), and the link stays: a library.json linked into a synced
    // folder keeps going there.
    const auto links = LibraryIndexLinks::follow(path);
    if (!links)
        return std::unexpected(failed(QStringLiteral("The file \"%1\" could not be written (%2).").arg(path, links.error())));
    const QString target = links->target();
    const auto notWritten = [&](const QString& reason) {
        if (!links->isLink())
            return std::unexpected(failed(QStringLiteral("The file \"%1\" could not be written (%2).").arg(path, reason)));
        return std::unexpected(
            failed(QStringLiteral("The file \"%1\" that \"%2\" links to could not be written (%3).").arg(target, path, reason)));
    };

    // The temporary file has a name no person gives a file, so that a start after a crash
    // knows it for the program's own; created private to the user.
    QByteArray temporary = QFile::encodeName(target) + ".XXXXXX.saving";
    const int descriptor = ::mkostemps(temporary.data(), int(std::strlen(".saving")), O_CLOEXEC);
    if (descriptor < 0)
        return notWritten(systemError());
    bool renamed = false;
    bool adopted = false;
    const auto cleanUp = qScopeGuard([&] {
        if (!renamed)
            ::unlink(temporary.constData());
        if (!adopted)
            ::close(descriptor);
    });
    if (::fchmod(descriptor, S_IRUSR | S_IWUSR) != 0)
        return notWritten(systemError());
    auto written = fillIndex(descriptor, pieces);
    if (!written) {
        // Neither a change on disk nor an entry that cannot be encoded is the file's fault.
        if (written.error().changedOnDisk || written.error().encoding)
            return std::unexpected(written.error());
        return notWritten(written.error().message);
    }
    if (::fsync(descriptor) != 0)
        return notWritten(systemError());
    if (const auto checked = checkWritten(descriptor, ids, *written); !checked)
        return notWritten(checked.error());

    {
        std::function<void()> hook;
        {
            const std::lock_guard lock(rangeCopyMutex);
            hook = beforeReplace;
        }
        if (hook)
            hook();
    }
    const auto replaced = disk.replace(generation, [&](const std::shared_ptr<const LibraryIndexFile>& current)
                                           -> std::expected<std::shared_ptr<const LibraryIndexFile>, IndexWriteFailure> {
        // Looked at again right before the index is replaced: what a person put there wins.
        if (!isCurrent(disk, current))
            return std::unexpected(changedOnDisk());
        // A link pointed elsewhere meanwhile leads to another index, to be read first.
        if (const auto now = LibraryIndexLinks::follow(path); !now || now->target() != target)
            return std::unexpected(changedOnDisk());
        if (current)
            current->renameStarts();
        if (::rename(temporary.constData(), QFile::encodeName(target).constData()) != 0) {
            const QString error = systemError();
            if (current)
                current->replacedByRename();
            return notWritten(error);
        }
        renamed = true;
        if (current)
            current->replacedByRename();
        adopted = true;
        auto file = LibraryIndexFile::adopt(descriptor, path);
        if (!file)
            return std::unexpected(failed(file.error()));
        return *file;
    });
    if (!replaced)
        return std::unexpected(replaced.error());
    written->file = *replaced;
    return written;
}

} // namespace LibraryIndexFileWriter

} // namespace kestrelink
