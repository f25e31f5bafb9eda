#pragma once

#include "core/meetings/MeetingFailure.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <expected>
#include <functional>

namespace kestrelink::platform {

// Captures a meeting into two files of one folder, both from the same moment: the microphone
// into "microphone.m4a" and, when asked, what the computer plays into "system.caf"; a sound
// that reaches both at once lies at the same place in both. Main
// thread only; every report arrives on the main thread, and only `stopNow` waits for the
// disk or the sound server.
class MeetingRecorder {
public:
    using StartResult = std::expected<void, MeetingFailure>;
    using StartHandler = std::function<void(const StartResult&)>;
    using FailureHandler = std::function<void(const MeetingFailure&)>;
    // The names of the files the stopped recording holds in its folder, in the order an entry
    // lists them: only files that were made (a track whose capture never delivered has none).
    using StopHandler = std::function<void(const QStringList& files)>;

    static inline const QString microphoneDidNotStart = QStringLiteral("The microphone could not start recording.");
    static inline const QString microphoneStopped = QStringLiteral("Microphone recording stopped unexpectedly.");
    static inline const QString microphoneFailed = QStringLiteral("Microphone recording failed.");
    static inline const QString microphoneCannotResume =
        QStringLiteral("The microphone could not resume. Save this recording and start a new one.");

    virtual ~MeetingRecorder() = default;

    // `done` runs once when both captures run, or with the reason neither does; it does not
    // run when the recorder goes away first.
    virtual void start(const QString& folder, bool systemAudio, StartHandler done) = 0;
    // What is captured from now until `resume` reaches neither file, also when it arrives
    // after the resume, and neither file has a gap where the pause was; what was captured
    // before it is kept, also when it arrives during the pause.
    virtual void pause() = 0;
    // Fails, staying paused, when the microphone recording ended meanwhile.
    virtual StartResult resume() = 0;
    // How long ago both files began, while a recording runs: the start's answer reaches the
    // main thread some time after the audio began to flow (long on a busy machine), and that
    // time is in the files. Zero for a recorder that keeps no such moment.
    virtual std::chrono::steady_clock::duration sinceStart() const { return {}; }
    // Ends both captures and closes both files; `done` runs afterwards with the files. Never
    // fails.
    virtual void stop(StopHandler done) = 0;
    // The same, finished before it returns, a stop under way included: for the end of the
    // program, when no event loop will run a `done`. Returns the stopped recording's files.
    virtual QStringList stopNow() = 0;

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
