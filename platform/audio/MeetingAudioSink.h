#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/audio/PauseTail.h"
#include "platform/audio/TrackPlacement.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace kestrelink::platform {

// Writes what the computer plays into "system.caf" so that the file follows the clock from
// the moment the microphone started: each buffer goes where the moment it was captured lies
// (see TrackPlacement), a stretch the capture delivered nothing for is filled with silence,
// what it delivers twice over is left out, a pause leaves no gap, and the file runs to the
// moment it is closed. Buffers
// arrive on the capture's thread; the other operations come from other threads and take
// effect between two buffers. What is written reaches the system with each buffer, so that
// the program's end costs none of it, and the disk about once a second from a thread of the
// sink's own, so neither the capture nor a pause ever waits for the disk.
class MeetingAudioSink {
public:
    using Clock = std::chrono::steady_clock;

    // Where the audio goes; opened on the first buffer.
    class File {
    public:
        virtual ~File() = default;
        virtual std::expected<void, QString> open(const QString& path, int sampleRate, int channels) = 0;
        virtual std::expected<void, QString> write(const float* samples, size_t frames) = 0;
        virtual int64_t frames() const = 0;
        // Hands what was written to the system, without waiting for the disk.
        virtual std::expected<void, QString> flush() = 0;
        // Waits until what was flushed is on the disk. Runs on a thread of its own, alongside
        // writes and flushes.
        virtual std::expected<void, QString> sync() = 0;
        virtual std::expected<void, QString> close() = 0;
    };

    struct Options {
        int sampleRate = 44100;
        // The clock the capture stamps its buffers with.
        std::function<Clock::time_point()> clock;
        // A CAF file of the float samples as captured.
        std::function<std::unique_ptr<File>()> makeFile;
    };

    // The largest block of silence written at once.
    static constexpr int64_t silenceBlockFrames = 44100;

    explicit MeetingAudioSink(QString path);
    MeetingAudioSink(QString path, Options options);
    ~MeetingAudioSink();
    MeetingAudioSink(const MeetingAudioSink&) = delete;
    MeetingAudioSink& operator=(const MeetingAudioSink&) = delete;

    // Called once, with the file's description of what failed: the file could not be opened,
    // written or synced. Nothing more is written after it. Set before the first buffer.
    void setOnFailure(std::function<void(const QString&)> onFailure);

    // Frame 0 of the file is now.
    void markOrigin();
    // Frame 0 of the file is `origin` on the sink's clock, the origin the other track shares.
    void markOrigin(Clock::time_point origin);
    // Never waits for a write.
    void setPaused(bool paused);
    // Fills the file with silence up to the moment the recording stopped (when it was paused,
    // the moment of the pause) and closes it; every later buffer is dropped.
    void close();
    // One buffer of the capture, on its thread.
    void append(const AudioCaptureBuffer& buffer);
    // Whether the file was made: it is, with the first buffer.
    bool madeFile() const { return m_madeFile; }

private:
    // With the file lock held; false after a failure.
    bool writeLocked(const float* samples, size_t frames, std::optional<QString>& failure);
    // With the file lock held: `frames` going to file frame `position`, with silence before
    // them where the file is short of it and the frames it already has left out.
    bool writeAtLocked(int64_t position, const float* samples, size_t frames, std::optional<QString>& failure);
    // With the file lock held: silence up to file frame `position`.
    bool fillLocked(int64_t position, int channels, std::optional<QString>& failure);
    void fail(const QString& message);
    void syncLoop(File* file);
    // Ends the syncing thread, taken out of the sink, after the sync it may be running.
    void stopSyncing(std::thread& syncer);

    QString m_path;
    Options m_options;

    // Pause, origin and end: never held across a write, so that a pause never waits.
    std::mutex m_stateMutex;
    std::function<void(const QString&)> m_onFailure;
    bool m_paused = false;
    bool m_ended = false;
    std::optional<TrackPlacement> m_placement;
    PauseTail m_pauseTail;

    // The file and its syncing thread: held across writes and flushes, never across a sync.
    std::mutex m_fileMutex;
    std::unique_ptr<File> m_file;
    std::atomic<bool> m_madeFile = false;
    bool m_closed = false;
    int m_channels = 1;
    int64_t m_unsyncedFrames = 0;
    std::vector<float> m_silence;

    std::mutex m_syncMutex;
    std::condition_variable m_syncWake;
    bool m_syncDue = false;
    bool m_syncStopping = false;
    std::thread m_syncer;
};

} // namespace kestrelink::platform
