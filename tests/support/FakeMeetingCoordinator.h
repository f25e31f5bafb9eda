#pragma once

#include "app/shell/ShellServices.h"

#include <QStringList>

namespace kestrelink::test {

// A meeting coordinator whose state the test sets by hand and whose start and stop finish
// when the test says so. Every call is logged in `calls`; `publish` announces a change made
// to the fields directly.
class FakeMeetingCoordinator : public ShellMeeting {
public:
    std::optional<QUuid> recording;
    bool paused = false;
    bool starting = false;
    bool stopping = false;
    std::optional<QUuid> processing;
    QString progressText;
    std::optional<QString> errorText;
    double elapsed = 0;
    QStringList calls;
    std::function<void()> pendingStop;
    std::function<void()> pendingStart;
    std::function<bool()> canStart;
    std::function<void()> onRecordingChanged;
    // Set when a stop without transcription completes: the entry was saved.
    bool savedWithoutTranscription = false;

    std::optional<QUuid> recordingID() const override { return recording; }
    bool isPaused() const override { return paused; }
    bool isStarting() const override { return starting; }
    bool isStopping() const override { return stopping; }
    std::optional<QUuid> processingID() const override { return processing; }
    QString progress() const override { return progressText; }
    std::optional<QString> error() const override { return errorText; }
    void setError(const std::optional<QString>& error) override;
    double elapsedSeconds() const override { return elapsed; }
    void togglePause() override;
    void start(bool systemAudio, const QVariant& meeting, std::function<void()> done) override;
    void stop(bool transcribe, std::function<void()> done) override;
    // Logs "handleAppTermination"; a recording is saved at once, as a stop without
    // transcription saves it.
    void handleAppTermination() override;
    void transcribe(const QUuid& entryID) override;
    // Logs "writeNotes <id>" and keeps the instructions.
    void writeNotes(const QUuid& entryID, const QString& instructions) override;
    QString notesInstructions;
    void checkMeetingEnd() override { calls << QStringLiteral("checkMeetingEnd"); }
    void setCanStart(std::function<bool()> fn) override { canStart = std::move(fn); }
    void setOnRecordingChanged(std::function<void()> fn) override { onRecordingChanged = std::move(fn); }

    void publish() { Q_EMIT changed(); }
    // Completes the pending stop: the recording is saved and cleared.
    void finishStop();
    // Completes the pending start: the recording runs, or failed with a message.
    void finishStart(bool failed = false);
};

} // namespace kestrelink::test
