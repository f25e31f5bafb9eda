#pragma once

#include "core/cloud/CloudError.h"

#include <QString>

#include <cstddef>
#include <cstdlib>
#include <expected>
#include <memory>
#include <sys/stat.h>

namespace kestrelink::BackupFiles {

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release();
    // Closes now; the failure of close() is not interesting to anyone here.
    void reset();

private:
    int m_fd = -1;
};

template <typename T>
using Result = std::expected<T, CloudFileError>;

// Whether a file's bytes go through the page cache. Staging and reassembly stream each byte
// once through gigabytes of chunks nobody reads again soon: filling the cache with them costs
// more than the copy itself (every page the cache takes has to be found and given first, and
// evicts what the rest of the desktop uses). Uncached files fall back to the cache where the
// file system, a buffer or a length does not allow otherwise, so callers need not care.
enum class Caching { cached, uncached };

// Buffers, lengths and offsets of uncached transfers are multiples of this.
inline constexpr std::size_t uncachedAlignment = 4096;

struct FreeDeleter {
    void operator()(char* memory) const { std::free(memory); }
};
using AlignedBuffer = std::unique_ptr<char[], FreeDeleter>;
// A buffer fit for uncached transfers; `size` is rounded up to the alignment.
AlignedBuffer alignedBuffer(std::size_t size);

CloudFileError fileError(int code, const QString& path, const QString& action);

// lstat(): the attributes of the path itself, a symbolic link not followed.
Result<struct stat> linkStatus(const QString& path);
// The attributes of `name` inside the open folder, a symbolic link not followed.
Result<struct stat> linkStatusAt(const Descriptor& folder, const QString& folderPath, const QString& name);

// Opens a folder for use with the *At calls; a symbolic link fails with ELOOP or ENOTDIR.
Result<Descriptor> openFolder(const QString& path);
// Opens `name` inside the folder for reading: never through a symbolic link (ELOOP), and
// without blocking on a pipe, so that the caller's fstat() can refuse what is not a file.
Result<Descriptor> openForReadingAt(const Descriptor& folder, const QString& folderPath, const QString& name,
                                    Caching caching = Caching::cached);
// Creates `name` inside the folder for writing; fails (EEXIST) when anything is there already.
Result<Descriptor> createExclusiveAt(const Descriptor& folder, const QString& folderPath, const QString& name,
                                     Caching caching = Caching::cached);

// Reads until `size` bytes are in `buffer` or the file ends; an interrupted read is repeated.
// Answers the number of bytes read.
Result<std::size_t> readFully(const Descriptor& file, const QString& path, char* buffer, std::size_t size);
// Writes all of `data`, repeating interrupted and partial writes. On an uncached file the
// unaligned rest of the data (a file's last bytes) goes through the cache, and so does
// everything written to that file after it.
Result<void> writeFully(const Descriptor& file, const QString& path, const char* data, std::size_t size);

// A file written under a fresh temporary name inside a folder, which takes its final name
// (replacing a file of that name) only on commit, so a reader never sees a partial file. One
// that is not committed is removed.
class PendingFile {
public:
    static Result<PendingFile> create(const Descriptor& folder, const QString& folderPath,
                                      Caching caching = Caching::cached);
    ~PendingFile();
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&&) = delete;

    Result<void> write(const char* data, std::size_t size);
    // The name is known only now: the caller may still be working it out while writing.
    Result<void> commit(const QString& name);

private:
    PendingFile(const Descriptor& folder, QString folderPath, QString temporary, Descriptor file);

    const Descriptor* m_folder;
    QString m_folderPath;
    QString m_temporary;
    Descriptor m_file;
    bool m_committed = false;
};

// Writes `data` as `name` inside the folder through a PendingFile.
Result<void> replaceFileAt(const Descriptor& folder, const QString& folderPath, const QString& name,
                           const char* data, std::size_t size, Caching caching = Caching::cached);

// Creates the folder and any missing parents (mode 0700); an existing folder is fine.
Result<void> makeFolders(const QString& path);

} // namespace kestrelink::BackupFiles
