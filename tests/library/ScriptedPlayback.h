#pragma once

#include "core/library/AudioPlayback.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace kestrelink::test {

// What a scripted playback was asked to do, and what it answers.
struct PlaybackScript {
    // "play 1.5", "pause", "rate 2", "seek 10", in order.
    QStringList calls;
    // The media time the playback reports.
    double time = 0;
    std::function<void()> stopped;
    bool destroyed = false;
};

class ScriptedPlayback final : public AudioPlayback {
public:
    explicit ScriptedPlayback(std::shared_ptr<PlaybackScript> script) : m_script(std::move(script)) {}
    ~ScriptedPlayback() override { m_script->destroyed = true; }

    void play(double rate) override { m_script->calls.append(QStringLiteral("play %1").arg(rate)); }
    void pause() override { m_script->calls.append(QStringLiteral("pause")); }
    void setRate(double rate) override { m_script->calls.append(QStringLiteral("rate %1").arg(rate)); }
    void seek(double seconds) override
    {
        m_script->calls.append(QStringLiteral("seek %1").arg(seconds));
        m_script->time = seconds;
    }
    double currentTime() const override { return m_script->time; }
    void setStoppedHandler(std::function<void()> handler) override { m_script->stopped = std::move(handler); }

private:
    std::shared_ptr<PlaybackScript> m_script;
};

// Holds a load until the test ends it.
class ScriptedPlaybackEngine final : public AudioPlaybackEngine {
public:
    void load(const QStringList& files, QObject* context, LoadHandler done) override
    {
        loadedFiles = files;
        ++loads;
        m_context = context;
        m_done = std::move(done);
    }
    bool isLoading() const { return bool(m_done); }
    // Ends the load with a playback of `duration` seconds, as the main thread would see it.
    std::shared_ptr<PlaybackScript> finish(double duration)
    {
        auto script = std::make_shared<PlaybackScript>();
        deliver(LoadedAudio{duration, std::make_unique<ScriptedPlayback>(script)});
        return script;
    }
    void fail(const QString& error) { deliver(std::unexpected(error)); }

    QStringList loadedFiles;
    int loads = 0;

private:
    void deliver(std::expected<LoadedAudio, QString> loaded)
    {
        auto done = std::move(m_done);
        m_done = nullptr;
        if (done && m_context)
            done(std::move(loaded));
    }

    QPointer<QObject> m_context;
    LoadHandler m_done;
};

// A clock whose ticks the test gives.
class ManualPlaybackClock final : public PlaybackClock {
public:
    void start(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        this->interval = interval;
        m_tick = std::move(tick);
    }
    void stop() override { m_tick = nullptr; }
    bool isRunning() const { return bool(m_tick); }
    void tick()
    {
        if (m_tick)
            m_tick();
    }

    std::chrono::milliseconds interval{0};

private:
    std::function<void()> m_tick;
};

} // namespace kestrelink::test
