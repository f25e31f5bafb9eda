// Staging of an entry's audio into digest-named chunks, and the verified reassembly of
// downloaded chunks into audio files.
#include "core/cloud/BackupFiles.h"
#include "core/cloud/CloudLibraryManifest.h"
#include "core/cloud/Sha256.h"
#include "core/common/FileUtils.h"
#include "core/common/UuidText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <future>
#include <system_error>
#include <memory>
#include <unistd.h>

namespace kestrelink {

namespace {

using namespace BackupFiles;
using Failure = CloudManifestFailure;
using Manifest = CloudLibraryManifest;

AlignedBuffer chunkBuffer()
{
    return alignedBuffer(std::size_t(Manifest::chunkSize));
}

// What to ask for to read a chunk of `bytes` whole: whole blocks, so that an uncached chunk
// file stays uncached; the chunk size is a whole number of blocks.
std::size_t blockRoundedSize(qint64 bytes)
{
    const auto size = std::size_t(bytes);
    return (size + uncachedAlignment - 1) / uncachedAlignment * uncachedAlignment;
}
static_assert(Manifest::chunkSize % uncachedAlignment == 0);

// A SHA-256 fed on a thread of its own, so that the two hashes every byte goes through (its
// chunk's and its whole file's) run beside each other and beside the copy. The data must stay
// untouched until `wait` has returned; the destructor waits, too.
class BackgroundHash {
public:
    ~BackgroundHash() { wait(); }

    void add(const char* data, std::size_t size)
    {
        wait();
        try {
            m_pending = std::async(std::launch::async, [this, data, size] { m_hash.update(data, size); });
        } catch (const std::system_error&) {
            // No thread to be had: the same work, one after the other.
            m_hash.update(data, size);
        }
    }
    void wait()
    {
        if (m_pending.valid())
            m_pending.get();
    }
    QString finish()
    {
        wait();
        return digestText(m_hash.finish());
    }

private:
    Sha256 m_hash;
    std::future<void> m_pending;
};

// Runs `work` on a thread of its own; where no thread is to be had, right here.
template <typename Work>
auto inBackground(Work work) -> std::future<decltype(work())>
{
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        std::promise<decltype(work())> done;
        done.set_value(work());
        return done.get_future();
    }
}

// The same file as the one examined before opening: a swap in between is refused.
bool isSameRegularFile(const Descriptor& file, const struct stat& examined)
{
    struct stat opened {};
    return ::fstat(file.get(), &opened) == 0 && S_ISREG(opened.st_mode)
        && opened.st_dev == examined.st_dev && opened.st_ino == examined.st_ino;
}

class Stager {
public:
    Stager(const QString& entryFolder, const Descriptor& staging, const QString& stagingPath,
           const Manifest::StagingOptions& options)
        : m_entryFolder(entryFolder), m_staging(staging), m_stagingPath(stagingPath), m_options(options) {}

    std::expected<Manifest::AudioFile, CloudError> stageFile(const Descriptor& folder, const QString& name,
                                                             qint64& total)
    {
        if (!Manifest::isSafeFileName(name))
            return std::unexpected(Failure::unsafeFile);
        const auto examined = linkStatusAt(folder, m_entryFolder, name);
        if (!examined)
            return std::unexpected(examined.error());
        if (!S_ISREG(examined->st_mode))
            return std::unexpected(Failure::unsafeFile);
        const qint64 expected = examined->st_size;
        if (expected < 1)
            return std::unexpected(Failure::missingAudio);
        // Checked before a byte is read, so an oversized (even sparse) file costs nothing.
        if (total + expected > Manifest::maxTotalBytes)
            return std::unexpected(Failure::invalidManifest);
        total += expected;

        auto file = openForReadingAt(folder, m_entryFolder, name);
        if (!file) {
            if (file.error().code == ELOOP)
                return std::unexpected(Failure::unsafeFile);
            return std::unexpected(file.error());
        }
        if (!isSameRegularFile(*file, *examined))
            return std::unexpected(Failure::unsafeFile);
        if (!m_buffers[0])
            m_buffers = {chunkBuffer(), chunkBuffer()};

        const QString path = QDir(m_entryFolder).filePath(name);
        BackgroundHash whole;
        qint64 read = 0;
        Manifest::AudioFile record{name, expected, QString(), {}};
        // The buffer is always filled before a chunk is cut, so every chunk but the last has
        // exactly the chunk size however the reads are split. The file's next chunk is read
        // into one buffer while the one before it is hashed and written from the other;
        // declared after `whole`, so that a read still running when this returns is waited
        // for first.
        const auto readInto = [&file, &path](char* buffer) {
            return [&file, &path, buffer] {
                return readFully(*file, path, buffer, std::size_t(Manifest::chunkSize));
            };
        };
        auto next = inBackground(readInto(m_buffers[0].get()));
        for (std::size_t i = 0;; ++i) {
            const auto got = next.get();
            if (!got)
                return std::unexpected(got.error());
            if (*got == 0)
                break;
            if (m_options.cancel.isCancelled())
                return std::unexpected(CloudCancelled{});
            if (read + qint64(*got) > expected)
                return std::unexpected(Failure::unstableRecording);
            read += qint64(*got);
            const char* data = m_buffers[i % 2].get();
            // Both hashes of the chunk before have finished with the buffer read into now.
            next = inBackground(readInto(m_buffers[(i + 1) % 2].get()));
            BackgroundHash piece;
            whole.add(data, *got);
            piece.add(data, *got);
            const auto staged = m_options.needsChunk ? stageIfNeeded(piece, data, *got) : stageAll(piece, data, *got);
            whole.wait();
            if (!staged)
                return std::unexpected(staged.error());
            record.chunks.append({*staged, qint64(*got)});
        }
        if (read != expected)
            return std::unexpected(Failure::unstableRecording);
        record.sha256 = whole.finish();
        return record;
    }

private:
    // The chunk is written under a temporary name while both hashes run; its digest names it
    // once known. Answers the digest.
    std::expected<QString, CloudError> stageAll(BackgroundHash& piece, const char* data, std::size_t size)
    {
        auto pending = PendingFile::create(m_staging, m_stagingPath, Caching::uncached);
        const auto written = pending ? pending->write(data, size) : std::unexpected(pending.error());
        const QString digest = piece.finish();
        if (!written)
            return std::unexpected(written.error());
        if (auto committed = pending->commit(digest); !committed)
            return std::unexpected(committed.error());
        return digest;
    }

    // Only a chunk the service lacks is copied: unchanged audio costs a read and a question.
    std::expected<QString, CloudError> stageIfNeeded(BackgroundHash& piece, const char* data, std::size_t size)
    {
        const QString digest = piece.finish();
        if (m_decided.contains(digest))
            return digest;
        const auto needed = m_options.needsChunk(digest);
        if (!needed)
            return std::unexpected(needed.error());
        if (*needed) {
            if (auto written = replaceFileAt(m_staging, m_stagingPath, digest, data, size, Caching::uncached);
                !written)
                return std::unexpected(written.error());
        }
        m_decided.insert(digest);
        return digest;
    }

    QString m_entryFolder;
    const Descriptor& m_staging;
    QString m_stagingPath;
    const Manifest::StagingOptions& m_options;
    std::array<AlignedBuffer, 2> m_buffers;
    // Digests already written or known to the service.
    QSet<QString> m_decided;
};

class Assembler {
public:
    Assembler(const Manifest& manifest, const Descriptor& chunks, const QString& chunkPath, const Descriptor& output,
              const QString& outputPath, const Manifest::AssemblyOptions& options)
        : m_chunks(chunks), m_chunkPath(chunkPath), m_output(output), m_outputPath(outputPath), m_options(options),
          m_buffers{chunkBuffer(), chunkBuffer()}
    {
        for (const Manifest::AudioFile& record : manifest.audio) {
            m_total += record.chunks.size();
            for (const Manifest::Chunk& chunk : record.chunks)
                ++m_usesLeft[chunk.sha256];
        }
    }

    std::expected<void, CloudError> assemble(const Manifest::AudioFile& record)
    {
        auto created = createExclusiveAt(m_output, m_outputPath, record.name, Caching::uncached);
        if (!created)
            return std::unexpected(Failure::corruptAudio);
        const Descriptor out = std::move(*created);
        const QString outPath = QDir(m_outputPath).filePath(record.name);
        BackgroundHash whole;
        // Each chunk is read into one buffer while the one before it is hashed and written
        // from the other. Declared after `whole`, so that a read still running when this
        // returns is waited for first.
        auto next = inBackground([this, &record] { return load(record.chunks[0], m_buffers[0].get()); });
        for (qsizetype i = 0; i < record.chunks.size(); ++i) {
            if (auto loaded = next.get(); !loaded)
                return loaded;
            if (m_options.cancel.isCancelled())
                return std::unexpected(CloudCancelled{});
            // Both hashes of the chunk before have finished with the buffer read into now.
            if (i + 1 < record.chunks.size())
                next = inBackground([this, &record, i] {
                    return load(record.chunks[i + 1], m_buffers[(i + 1) % 2].get());
                });
            const Manifest::Chunk& chunk = record.chunks[i];
            const char* data = m_buffers[i % 2].get();
            const auto bytes = std::size_t(chunk.bytes);
            // The chunk goes out while both hashes run: a chunk that fails its check ends the
            // file, and the output with it.
            BackgroundHash piece;
            whole.add(data, bytes);
            piece.add(data, bytes);
            const auto written = writeFully(out, outPath, data, bytes);
            const bool verified = piece.finish() == chunk.sha256;
            whole.wait();
            if (!verified)
                return std::unexpected(Failure::corruptAudio);
            if (!written)
                return std::unexpected(written.error());
            if (m_options.consumeChunks && --m_usesLeft[chunk.sha256] == 0)
                ::unlinkat(m_chunks.get(), QFile::encodeName(chunk.sha256).constData(), 0);
            if (m_options.progress)
                m_options.progress(++m_done, m_total);
        }
        if (whole.finish() != record.sha256)
            return std::unexpected(Failure::corruptAudio);
        // The library takes this file over as the user's recording: it must be on disk
        // before the library's index names it. Uncached writes have passed the cache, not
        // necessarily the disk's own cache, nor the file's size and places on disk.
        if (::fdatasync(out.get()) != 0)
            return std::unexpected(fileError(errno, outPath, QStringLiteral("written")));
        return {};
    }

private:
    // Reads the chunk whole into `buffer`, refusing anything but a plain file of its size.
    std::expected<void, CloudError> load(const Manifest::Chunk& chunk, char* buffer) const
    {
        auto file = openForReadingAt(m_chunks, m_chunkPath, chunk.sha256, Caching::uncached);
        if (!file) {
            if (file.error().code == ELOOP)
                return std::unexpected(Failure::corruptAudio);
            return std::unexpected(file.error());
        }
        struct stat status {};
        if (::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != chunk.bytes)
            return std::unexpected(Failure::corruptAudio);
        // A file grown since the check above answers more and is refused below.
        const auto got = readFully(*file, QDir(m_chunkPath).filePath(chunk.sha256), buffer,
                                   blockRoundedSize(chunk.bytes));
        if (!got)
            return std::unexpected(got.error());
        if (qint64(*got) != chunk.bytes)
            return std::unexpected(Failure::corruptAudio);
        return {};
    }

    const Descriptor& m_chunks;
    QString m_chunkPath;
    const Descriptor& m_output;
    QString m_outputPath;
    const Manifest::AssemblyOptions& m_options;
    std::array<AlignedBuffer, 2> m_buffers;
    QHash<QString, qsizetype> m_usesLeft;
    qsizetype m_done = 0;
    qsizetype m_total = 0;
};

} // namespace

std::expected<CloudLibraryManifest, CloudError> CloudLibraryManifest::build(const LibraryEntry& entry,
                                                                            const QString& libraryFolder,
                                                                            const QString& stagingFolder,
                                                                            const StagingOptions& options)
{
    if (entry.status == LibraryEntry::Status::recording || entry.status == LibraryEntry::Status::transcribing)
        return std::unexpected(Failure::unstableRecording);
    if (entry.audioFiles.size() > maxAudioFiles
        || QSet<QString>(entry.audioFiles.begin(), entry.audioFiles.end()).size() != entry.audioFiles.size())
        return std::unexpected(Failure::invalidManifest);
    if (auto made = makeFolders(stagingFolder); !made)
        return std::unexpected(made.error());
    auto staging = openFolder(stagingFolder);
    if (!staging)
        return std::unexpected(staging.error());

    CloudLibraryManifest manifest;
    manifest.entry = entry;
    if (!entry.audioFiles.isEmpty()) {
        const QString entryFolder = QDir(libraryFolder).filePath(uuidText(entry.id));
        const auto examined = linkStatus(entryFolder);
        if (!examined)
            return std::unexpected(examined.error());
        if (S_ISLNK(examined->st_mode))
            return std::unexpected(Failure::unsafeFile);
        auto folder = openFolder(entryFolder);
        if (!folder) {
            if (folder.error().code == ELOOP)
                return std::unexpected(Failure::unsafeFile);
            return std::unexpected(folder.error());
        }
        Stager stager(entryFolder, *staging, stagingFolder, options);
        qint64 total = 0;
        for (const QString& name : entry.audioFiles) {
            auto record = stager.stageFile(*folder, name, total);
            if (!record)
                return std::unexpected(record.error());
            manifest.audio.append(std::move(*record));
        }
    }
    if (auto valid = manifest.validate(); !valid)
        return std::unexpected(valid.error());
    return manifest;
}

std::expected<void, CloudError> CloudLibraryManifest::restoreAudio(const QString& chunkFolder,
                                                                   const QString& outputFolder,
                                                                   const AssemblyOptions& options) const
{
    if (auto valid = validate(); !valid)
        return std::unexpected(valid.error());
    if (const auto existing = linkStatus(outputFolder); existing)
        return std::unexpected(Failure::unsafeFile);
    else if (!existing.error().isNoSuchFile())
        return std::unexpected(existing.error());
    if (auto parent = makeFolders(QFileInfo(outputFolder).absolutePath()); !parent)
        return std::unexpected(parent.error());
    if (::mkdir(QFile::encodeName(outputFolder).constData(), 0700) != 0) {
        if (errno == EEXIST)
            return std::unexpected(Failure::unsafeFile);
        return std::unexpected(fileError(errno, outputFolder, QStringLiteral("created")));
    }
    if (audio.isEmpty())
        return {};

    const auto result = [&]() -> std::expected<void, CloudError> {
        auto output = openFolder(outputFolder);
        if (!output)
            return std::unexpected(output.error());
        auto chunks = openFolder(chunkFolder);
        if (!chunks)
            return std::unexpected(chunks.error());
        Assembler assembler(*this, *chunks, chunkFolder, *output, outputFolder, options);
        for (const AudioFile& record : audio) {
            if (auto assembled = assembler.assemble(record); !assembled)
                return assembled;
        }
        return {};
    }();
    if (!result)
        removeItemIgnoringErrors(outputFolder);
    return result;
}

qint64 CloudLibraryManifest::restoreBytesNeeded() const
{
    QHash<QString, qsizetype> usesLeft;
    qint64 held = 0;
    for (const AudioFile& record : audio) {
        for (const Chunk& chunk : record.chunks) {
            if (usesLeft[chunk.sha256]++ == 0)
                held += chunk.bytes;
        }
    }
    // Every distinct chunk is on disk before the first file is rebuilt; a chunk file goes
    // only after its last use has been written.
    qint64 written = 0;
    qint64 peak = held;
    for (const AudioFile& record : audio) {
        for (const Chunk& chunk : record.chunks) {
            written += chunk.bytes;
            peak = std::max(peak, held + written);
            if (--usesLeft[chunk.sha256] == 0)
                held -= chunk.bytes;
        }
    }
    return peak;
}

} // namespace kestrelink
