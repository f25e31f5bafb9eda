#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>

namespace kestrelink {

// Audio files of one entry, loaded to play laid over each other from time zero. Lives on the
// main thread; every call returns at once.
class AudioPlayback {
public:
    virtual ~AudioPlayback() = default;

    // Starts playing at once, or goes on, at `rate` times the normal speed (pitch kept).
    virtual void play(double rate) = 0;
    virtual void pause() = 0;
    // The speed of a playback that runs.
    virtual void setRate(double rate) = 0;
    // Jumps exactly to `seconds`: what plays next is the audio from there. Playing or paused
    // stays as it was.
    virtual void seek(double seconds) = 0;
    // The media time heard now, in seconds.
    virtual double currentTime() const = 0;
    // Runs on the main thread when the sound output ended without being asked to (the sound
    // server went away, the stream was killed): playback has stopped as after pause().
    virtual void setStoppedHandler(std::function<void()> handler) = 0;
};

// What a load gives: the length of the audio and the playback over it.
struct LoadedAudio {
    double duration = 0;
    std::unique_ptr<AudioPlayback> playback;
};

// Makes playbacks. A load reads the files off the main thread.
class AudioPlaybackEngine {
public:
    using LoadHandler = std::function<void(std::expected<LoadedAudio, QString> loaded)>;

    virtual ~AudioPlaybackEngine() = default;

    // Lays `files` over each other, each from time zero, as long as the longest; files without
    // audio are left out (none at all gives a duration of 0). `done` runs once on the main
    // thread with the playback, or with the failure's text when a file cannot be read; it
    // does not run when `context` is gone by then.
    virtual void load(const QStringList& files, QObject* context, LoadHandler done) = 0;
};

// The player's periodic time observer: calls `tick` on the main thread every `interval`
// while started.
class PlaybackClock {
public:
    virtual ~PlaybackClock() = default;
    virtual void start(std::chrono::milliseconds interval, std::function<void()> tick) = 0;
    virtual void stop() = 0;
};

// A PlaybackClock on the event loop's timers.
std::unique_ptr<PlaybackClock> makeTimerPlaybackClock();

} // namespace kestrelink
