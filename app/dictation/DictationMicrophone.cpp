/*
 * Passes the calls of the microphone interface to the recorder it owns, and the recorder's two
 * callbacks back out through the interface's own.
 */
#include "app/dictation/DictationMicrophone.h"

namespace kestrelink {

RecorderMicrophone::RecorderMicrophone()
{
    wire();
}

RecorderMicrophone::RecorderMicrophone(DictationRecorder::Options options)
    : m_recorder(std::move(options))
{
    wire();
}

// The outward callbacks are looked up at each call, so a listener may be set, replaced or cleared
// after construction, and an unset one is skipped. Capturing `this` holds because the recorder is
// a member and is destroyed before them.
void RecorderMicrophone::wire()
{
    m_recorder.onInputLevelChanged = [this](double level) {
        if (onInputLevelChanged)
            onInputLevelChanged(level);
    };
    m_recorder.onRecordingFailure = [this](DictationError error, const QString& partialFile) {
        if (onRecordingFailure)
            onRecordingFailure(error, partialFile);
    };
}

void RecorderMicrophone::start(const QString& path, DictationRecorder::StartHandler done)
{
    m_recorder.start(path, std::move(done));
}

std::optional<QString> RecorderMicrophone::stop()
{
    return m_recorder.stop();
}

void RecorderMicrophone::cancel()
{
    m_recorder.cancel();
}

void RecorderMicrophone::whenFinished(std::function<void()> done)
{
    m_recorder.whenFinished(std::move(done));
}

void RecorderMicrophone::waitUntilFinished()
{
    m_recorder.waitUntilFinished();
}

QDateTime RecorderMicrophone::startedAt() const
{
    return m_recorder.startedAt();
}

} // namespace kestrelink
