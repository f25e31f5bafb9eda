#pragma once

#include "platform/audio/AudioCapture.h"
#include "platform/audio/CaptureTimeline.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrelink::test {

// Holds a call until the test opens it, as a sound server that does not answer would; gives
// up after `timeout` so that a fault cannot hang the suite.
class Gate {
public:
    void open()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_wake.notify_all();
    }
    void wait(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait_for(lock, timeout, [this] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_open = false;
};

// What one capture does, and what it was asked, shared between the test and the capture the
// recorder owns.
struct CaptureScript {
    std::expected<void, platform::AudioCaptureError> openResult;
    bool startResult = true;
    // When set, the call waits at it before answering.
    std::shared_ptr<Gate> holdOpen;
    std::shared_ptr<Gate> holdStart;

    std::atomic<bool> inCall{false};
    std::atomic<bool> calledOnMainThread{false};
    std::atomic<bool> started{false};
    std::atomic<bool> closed{false};
    platform::AudioCaptureOptions options;

    // Hands `frames` of `samples` to the recorder as one buffer stamped `time`, as the
    // capture's thread would; nothing once closed or before the stream started.
    void deliver(const float* samples, size_t frames, std::chrono::steady_clock::time_point time)
    {
        const std::lock_guard lock(mutex);
        if (closed || !started || !onBuffer)
            return;
        onBuffer(platform::AudioCaptureBuffer{samples, frames, options.channels, time});
    }

    // Hands `frames` of `samples` to the recorder as one buffer read at `readAt`, its first
    // frame captured `age` before, timed as the sound server's capture times its buffers:
    // the script reports that age whenever the timeline asks the server for an account.
    void deliverRead(const float* samples, size_t frames, std::chrono::steady_clock::time_point readAt,
                     std::chrono::steady_clock::duration age)
    {
        const std::lock_guard lock(mutex);
        if (closed || !started || !onBuffer)
            return;
        if (!timeline)
            timeline.emplace(options.sampleRate, options.channels);
        if (retimeWanted.exchange(false))
            timeline->restart();
        if (timeline->awaitsPlacement() || timeline->settling() || readAt >= nextMeasurement) {
            timeline->measured(readAt, age);
            nextMeasurement = platform::CaptureTimeline::nextMeasurement(readAt);
        }
        const platform::CaptureTimeline::Slice slice = timeline->take(samples, frames, readAt);
        if (slice.frames > 0)
            onBuffer(platform::AudioCaptureBuffer{slice.samples, slice.frames, options.channels, slice.time});
    }

    std::mutex mutex;
    platform::AudioCapture::BufferHandler onBuffer;
    platform::AudioCapture::EndHandler onEnd;
    std::optional<platform::CaptureTimeline> timeline;
    std::chrono::steady_clock::time_point nextMeasurement;
    std::atomic<bool> retimeWanted{false};
    std::atomic<int> retimes{0};
};

class ScriptedCapture final : public platform::AudioCapture {
public:
    explicit ScriptedCapture(std::shared_ptr<CaptureScript> script) : m_script(std::move(script)) {}
    ~ScriptedCapture() override { close(); }

    std::expected<void, platform::AudioCaptureError> open(const platform::AudioCaptureOptions& options) override
    {
        enter();
        m_script->options = options;
        if (m_script->holdOpen)
            m_script->holdOpen->wait();
        m_script->inCall = false;
        return m_script->openResult;
    }
    void setHandlers(BufferHandler onBuffer, EndHandler onEnd) override
    {
        const std::lock_guard lock(m_script->mutex);
        m_script->onBuffer = std::move(onBuffer);
        m_script->onEnd = std::move(onEnd);
    }
    bool start() override
    {
        enter();
        if (m_script->holdStart)
            m_script->holdStart->wait();
        m_script->inCall = false;
        const std::lock_guard lock(m_script->mutex);
        m_script->started = m_script->startResult && !m_script->closed;
        return m_script->started;
    }
    void close() override
    {
        const std::lock_guard lock(m_script->mutex);
        m_script->closed = true;
    }
    void retime() override
    {
        m_script->retimeWanted = true;
        ++m_script->retimes;
    }

private:
    void enter()
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            m_script->calledOnMainThread = true;
        m_script->inCall = true;
    }

    std::shared_ptr<CaptureScript> m_script;
};

} // namespace kestrelink::test
