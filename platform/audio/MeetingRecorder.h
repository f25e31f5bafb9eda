#pragma once

#include "core/meetings/MeetingFailure.h"

#include <QString>

#include <chrono>
#include <expected>
#include <functional>

namespace kestrelink::platform {

// Captures a meeting into two files of one folder, both from the same moment: the microphone
// into "microphone.m4a" and, when asked, what the computer plays into "system.caf". Main
// thread only; every report arrives on the main thread, and only `stopNow` waits for the
// disk or the sound server.
class MeetingRecorder {
public:
    using StartResult = std::expected<void, MeetingFailure>;
    using StartHandler = std::function<void(const StartResult&)>;
    using FailureHandler = std::function<void(const MeetingFailure&)>;

    static inline const QString microphoneDidNotStart = QStringLiteral("The microphone could not start recording.");
    static inline const QString microphoneStopped = QStringLiteral("Microphone recording stopped unexpectedly.");
    static inline const QString microphoneFailed = QStringLiteral("Microphone recording failed.");
    static inline const QString microphoneCannotResume =
        QStringLiteral("The microphone could not resume. Save this recording and start a new one.");

    virtual ~MeetingRecorder() = default;

    // `done` runs once when both captures run, or with the reason neither does; it does not
    // run when the recorder goes away first.
    virtual void start(const QString& folder, bool systemAudio, StartHandler done) = 0;
    // No audio reaches either file until `resume`, and neither file has a gap where the pause
    // was.
    virtual void pause() = 0;
    // Fails, staying paused, when the microphone recording ended meanwhile.
    virtual StartResult resume() = 0;
    // How long ago both files began, while a recording runs: the start's answer reaches the
    // main thread some time after the audio began to flow (long on a busy machine), and that
    // time is in the files. Zero for a recorder that keeps no such moment.
    virtual std::chrono::steady_clock::duration sinceStart() const { return {}; }
    // Ends both captures and closes both files; `done` runs afterwards. Never fails.
    virtual void stop(std::function<void()> done) = 0;
    // The same, finished before it returns, a stop under way included: for the end of the
    // program, when no event loop will run a `done`.
    virtual void stopNow() = 0;

    // A capture that failed while recording: the microphone's stream or file, or the system
    // audio's stream or file. Nothing is stopped by the recorder itself.
    void setOnFailure(FailureHandler onFailure) { m_onFailure = std::move(onFailure); }

protected:
    void reportFailure(const MeetingFailure& failure) const
    {
        if (m_onFailure)
            m_onFailure(failure);
    }

private:
    FailureHandler m_onFailure;
};

} // namespace kestrelink::platform
