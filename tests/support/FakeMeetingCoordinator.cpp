/*
 * Plays a meeting recording in two steps under the test's control. start and stop log the call,
 * raise a flag, publish and keep the rest for later; finishStart and finishStop then settle the
 * state, tell the listeners and run the caller's callback last.
 */
#include "tests/support/FakeMeetingCoordinator.h"

namespace kestrelink::test {

void FakeMeetingCoordinator::setError(const std::optional<QString>& error)
{
    calls << (error ? QStringLiteral("setError ") + *error : QStringLiteral("clearError"));
    errorText = error;
    publish();
}

void FakeMeetingCoordinator::togglePause()
{
    calls << QStringLiteral("togglePause");
    // The call is logged even when it changes nothing.
    if (!recording || stopping)
        return;
    paused = !paused;
    if (onRecordingChanged)
        onRecordingChanged();
    publish();
}

void FakeMeetingCoordinator::start(bool systemAudio, const QVariant& meeting, std::function<void()> done)
{
    calls << QStringLiteral("start systemAudio=%1 meeting=%2").arg(systemAudio).arg(meeting.toString());
    // A refused start still runs its callback, but sets no flag and publishes nothing.
    if (canStart && !canStart()) {
        if (done)
            done();
        return;
    }
    starting = true;
    pendingStart = std::move(done);
    publish();
}

void FakeMeetingCoordinator::finishStart(bool failed)
{
    starting = false;
    if (failed)
        errorText = QStringLiteral("The recording could not start.");
    else
        recording = QUuid::createUuid();
    if (!failed && onRecordingChanged)
        onRecordingChanged();
    publish();
    // Emptied before the call, so a callback that starts again keeps its new pending callback.
    if (auto done = std::exchange(pendingStart, {}); done)
        done();
}

void FakeMeetingCoordinator::stop(bool transcribe, std::function<void()> done)
{
    calls << QStringLiteral("stop transcribe=%1").arg(transcribe);
    stopping = true;
    publish();
    // Until finishStop runs this, recording stays set beside stopping, so observers see a
    // recording that is being ended.
    pendingStop = [this, transcribe, done = std::move(done)] {
        stopping = false;
        recording.reset();
        paused = false;
        savedWithoutTranscription = !transcribe;
        if (onRecordingChanged)
            onRecordingChanged();
        publish();
        if (done)
            done();
    };
}

void FakeMeetingCoordinator::handleAppTermination()
{
    calls << QStringLiteral("handleAppTermination");
    if (!recording)
        return;
    // Takes effect at once, without publishing or calling onRecordingChanged.
    recording.reset();
    stopping = false;
    savedWithoutTranscription = true;
}

void FakeMeetingCoordinator::transcribe(const QUuid& entryID)
{
    calls << QStringLiteral("transcribe ") + entryID.toString(QUuid::WithoutBraces);
}

void FakeMeetingCoordinator::writeNotes(const QUuid& entryID, const QString& instructions)
{
    calls << QStringLiteral("writeNotes ") + entryID.toString(QUuid::WithoutBraces);
    notesInstructions = instructions;
}

void FakeMeetingCoordinator::finishStop()
{
    if (auto stop = std::exchange(pendingStop, {}))
        stop();
}

} // namespace kestrelink::test
