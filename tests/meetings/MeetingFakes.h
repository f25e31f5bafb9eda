#pragma once

#include "core/meetings/MeetingDetectionProbes.h"
#include "platform/audio/MeetingRecorder.h"

#include <QStringList>

#include <optional>

namespace kestrelink::test {

// A meeting recorder whose start and stop finish when the test says, and whose failures the
// test raises. Every call is logged in `calls`.
class ScriptedMeetingRecorder final : public platform::MeetingRecorder {
public:
    QStringList calls;
    QString folder;
    bool systemAudio = false;
    StartHandler pendingStart;
    std::function<void()> pendingStop;
    bool resumeFails = false;

    void start(const QString& startFolder, bool withSystemAudio, StartHandler done) override
    {
        calls << QStringLiteral("start");
        folder = startFolder;
        systemAudio = withSystemAudio;
        pendingStart = std::move(done);
    }
    void pause() override { calls << QStringLiteral("pause"); }
    StartResult resume() override
    {
        calls << QStringLiteral("resume");
        if (resumeFails)
            return std::unexpected(MeetingFailure{microphoneCannotResume});
        return {};
    }
    void stop(std::function<void()> done) override
    {
        calls << QStringLiteral("stop");
        pendingStop = std::move(done);
    }

    // Completes the pending start: both captures run, or the start failed with `failure`.
    void finishStart(const std::optional<QString>& failure = std::nullopt)
    {
        auto done = std::exchange(pendingStart, {});
        if (failure)
            done(std::unexpected(MeetingFailure{*failure}));
        else
            done({});
    }
    void finishStop() { std::exchange(pendingStop, {})(); }
    void fail(const QString& message) { reportFailure(MeetingFailure{message}); }
};

// Meeting detection's answers, set by the test.
class ScriptedProbes final : public MeetingDetectionProbes {
public:
    std::optional<MeetingLink> link;
    bool ended = false;
    QStringList samples;
    int resets = 0;

    std::optional<MeetingLink> linkedMeeting(const QVariant&) override { return link; }
    bool meetingHasEnded(const QString& meetingID) override
    {
        samples << meetingID;
        return ended;
    }
    void resetEndDetection() override { ++resets; }
};

} // namespace kestrelink::test
