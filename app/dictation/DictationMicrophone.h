#pragma once

#include "app/capture/DictationRecorder.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>

namespace kestrelink {

// The microphone recorder as the dictation controller drives it. Main thread only.
class DictationMicrophone {
public:
    virtual ~DictationMicrophone() = default;

    // Starts recording into `path`; `done` runs once, later, on the main thread.
    virtual void start(const QString& path, DictationRecorder::StartHandler done) = 0;
    // The recording's file, or none (nothing recorded, a take under 0.3 s, no file). The file
    // may still be being finished: read it once `whenFinished` says so.
    virtual std::optional<QString> stop() = 0;
    // Ends the recording and deletes its file; harmless in every state.
    virtual void cancel() = 0;
    // Runs `done` on the main thread once the files stopped or cancelled so far are finished
    // (or deleted); at once when none is on its way.
    virtual void whenFinished(std::function<void()> done) = 0;
    // Waits until then; only for the program's end.
    virtual void waitUntilFinished() = 0;
    // When the running recording began; invalid while none runs.
    virtual QDateTime startedAt() const = 0;

    // Every level the recorder meters, about forty a second.
    std::function<void(double)> onInputLevelChanged;
    // A recording that ended on its own, with its partial file (empty when none).
    std::function<void(DictationError, const QString&)> onRecordingFailure;
};

// The dictation recorder of this computer's default input.
class RecorderMicrophone final : public DictationMicrophone {
public:
    RecorderMicrophone();
    explicit RecorderMicrophone(DictationRecorder::Options options);

    void start(const QString& path, DictationRecorder::StartHandler done) override;
    std::optional<QString> stop() override;
    void cancel() override;
    void whenFinished(std::function<void()> done) override;
    void waitUntilFinished() override;
    QDateTime startedAt() const override;

private:
    void wire();

    DictationRecorder m_recorder;
};

} // namespace kestrelink
