#pragma once

#include <QString>

#include <expected>

struct AVIOContext;

namespace kestrelink::platform {

// The file an FFmpeg muxer writes into, opened by us rather than by FFmpeg so that it is
// private to its owner (0600, also when it replaces a file others could read) and so that
// what was written can be handed to the disk when the writer says.
class FfmpegFileOutput {
public:
    FfmpegFileOutput() = default;
    ~FfmpegFileOutput();
    FfmpegFileOutput(const FfmpegFileOutput&) = delete;
    FfmpegFileOutput& operator=(const FfmpegFileOutput&) = delete;

    // Creates or truncates `path` and makes the I/O context a muxer's `pb` takes.
    std::expected<void, QString> open(const QString& path);
    AVIOContext* io() const { return m_io; }
    // Hands what the I/O context holds to the file, without waiting for the disk.
    std::expected<void, QString> flush();
    // Flushes the I/O context and syncs what reached the file since the last sync.
    std::expected<void, QString> sync();
    // What reached the file since the last sync is not known to be on the disk.
    bool holdsUnsynced() const { return m_unsynced; }
    // Syncs the folder entry of the new file, so that the file itself survives a power loss.
    void syncFolder() const;
    bool failed() const { return m_failed; }
    void close();

private:
    static int writePacket(void* opaque, uint8_t* data, int size);
    static int64_t seek(void* opaque, int64_t offset, int whence);

    QString m_path;
    int m_fd = -1;
    bool m_failed = false;
    bool m_unsynced = false;
    // The file's length at the last flush, where the writer's last whole piece ends.
    int64_t m_whole = 0;
    AVIOContext* m_io = nullptr;
};

} // namespace kestrelink::platform
