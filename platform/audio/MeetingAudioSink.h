#pragma once

#include "platform/audio/AudioCapture.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrelink::platform {

// Writes what the computer plays into "system.caf" so that the file follows the clock from
// the moment the microphone started: a stretch the capture delivered nothing for is filled
// with silence, and a pause leaves no gap. Buffers arrive on the capture's thread; the other
// operations come from the main thread and take effect between two buffers.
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
        virtual std::expected<void, QString> close() = 0;
    };

    struct Options {
        int sampleRate = 44100;
        // The clock the capture stamps its buffers with.
        std::function<Clock::time_point()> clock;
        // A CAF file of the float samples as captured, synced about every second.
        std::function<std::unique_ptr<File>()> makeFile;
    };

    // The largest block of silence written at once.
    static constexpr int64_t silenceBlockFrames = 44100;

    explicit MeetingAudioSink(QString path);
    MeetingAudioSink(QString path, Options options);
    ~MeetingAudioSink();
    MeetingAudioSink(const MeetingAudioSink&) = delete;
    MeetingAudioSink& operator=(const MeetingAudioSink&) = delete;

    // Called once, with the file's description of what failed: the file could not be opened
    // or written. Nothing more is written after it. Set before the first buffer.
    void setOnFailure(std::function<void(const QString&)> onFailure);

    // Frame 0 of the file is now.
    void markOrigin();
    void setPaused(bool paused);
    // Closes the file; every later buffer is dropped.
    void close();
    // One buffer of the capture, on its thread.
    void append(const AudioCaptureBuffer& buffer);

private:
    // With the lock held; false after a failure.
    bool writeLocked(const float* samples, size_t frames, std::optional<QString>& failure);

    QString m_path;
    Options m_options;
    std::function<void(const QString&)> m_onFailure;
    std::mutex m_mutex;
    std::unique_ptr<File> m_file;
    bool m_paused = false;
    bool m_ended = false;
    std::optional<Clock::time_point> m_origin;
    std::optional<Clock::time_point> m_pausedAt;
    Clock::duration m_pausedDuration{};
    std::vector<float> m_silence;
};

} // namespace kestrelink::platform
