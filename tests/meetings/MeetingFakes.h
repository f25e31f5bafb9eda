#pragma once

#include "app/meetings/MeetingNotifier.h"
#include "core/meetings/MeetingDetectionProbes.h"
#include "core/meetings/MeetingProbeSources.h"
#include "platform/audio/MeetingRecorder.h"

#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace kestrelink::test {

// A meeting recorder whose start and stop finish when the test says, and whose failures the
// test raises. Every call is logged in `calls`.
class ScriptedMeetingRecorder final : public platform::MeetingRecorder {
public:
    QStringList calls;
    QString folder;
    bool systemAudio = false;
    StartHandler pendingStart;
    StopHandler pendingStop;
    bool resumeFails = false;
    // What a stop says the recording holds; by default the files of what was started.
    std::optional<QStringList> files;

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
    void stop(StopHandler done) override
    {
        calls << QStringLiteral("stop");
        pendingStop = std::move(done);
    }
    QStringList stopNow() override
    {
        calls << QStringLiteral("stopNow");
        return recordedFiles();
    }
    QStringList recordedFiles() const
    {
        if (files)
            return *files;
        return systemAudio ? QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")}
                           : QStringList{QStringLiteral("microphone.m4a")};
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
    void finishStop() { std::exchange(pendingStop, {})(recordedFiles()); }
    void fail(const QString& message) { reportFailure(MeetingFailure{message}); }
};

// Meeting detection's answers, set by the test.
class ScriptedProbes final : public MeetingDetectionProbes {
public:
    std::optional<DetectedMeeting> link;
    bool ended = false;
    QStringList samples;
    int resets = 0;

    std::optional<DetectedMeeting> linkedMeeting(const QVariant&) override { return link; }
    bool meetingHasEnded(const QString& meetingID) override
    {
        samples << meetingID;
        return ended;
    }
    void resetEndDetection() override { ++resets; }
};

// The sound server's programs, as the test sets them; none stands for a server that did not
// answer.
class ScriptedAudioProcesses final : public AudioProcessSource {
public:
    std::optional<std::vector<AudioProcess>> processes = std::vector<AudioProcess>{};
    int reads = 0;

    std::optional<std::vector<AudioProcess>> audioProcesses() override
    {
        ++reads;
        return processes;
    }

    static AudioProcess recording(const QString& identity) { return {{identity}, true, false}; }
    static AudioProcess playing(const QString& identity) { return {{identity}, false, true}; }
    // Programs that record, one per identity.
    void setRecording(const QStringList& identities)
    {
        std::vector<AudioProcess> list;
        for (const QString& identity : identities)
            list.push_back(recording(identity));
        processes = list;
    }
};

// The desktop's windows and their titles, as the test sets them. A window without a title
// entry has gone.
class ScriptedWindows final : public DesktopWindowSource {
public:
    bool readable = true;
    std::vector<DesktopWindow> list;
    std::map<quint64, QString> titles;
    QList<quint64> titleReads;

    void add(qint64 processId, const QStringList& identities, const QString& applicationName, const QString& title)
    {
        const quint64 window = quint64(list.size()) + 100;
        list.push_back(DesktopWindow{window, processId, identities, applicationName});
        titles[window] = title;
    }

    bool canReadWindows() override { return readable; }
    std::vector<DesktopWindow> windows() override { return list; }
    QString title(quint64 window) override
    {
        titleReads << window;
        const auto found = titles.find(window);
        return found == titles.end() ? QString() : found->second;
    }
};

// The desktop's notifications as the test sets them: whether they carry offers, whether a
// post is shown, and whether the answers come at once or when the test says.
class ScriptedNotifier final : public MeetingNotifier {
public:
    bool authorized = true;
    bool postSucceeds = true;
    bool answerAtOnce = true;
    QList<DetectedMeeting> posts;
    int withdrawals = 0;
    int confirmations = 0;
    bool confirmSucceeds = true;
    std::vector<std::function<void()>> pending;

    void checkAuthorization(std::function<void(bool)> done) override
    {
        answer([this, done = std::move(done)] { done(authorized); });
    }
    void post(const DetectedMeeting& meeting, std::function<void(bool)> done) override
    {
        posts << meeting;
        answer([this, done = std::move(done)] { done(postSucceeds); });
    }
    void withdraw() override { ++withdrawals; }
    void confirm(std::function<void(bool)> done) override
    {
        ++confirmations;
        answer([this, done = std::move(done)] { done(confirmSucceeds); });
    }

    // Answers what is waiting, in order; answers given meanwhile wait for the next call.
    void answerPending()
    {
        for (auto& answerNow : std::exchange(pending, {}))
            answerNow();
    }
    void respond(const QString& meetingID, const QString& action) { Q_EMIT responded(meetingID, action); }

private:
    void answer(std::function<void()> work)
    {
        if (answerAtOnce)
            work();
        else
            pending.push_back(std::move(work));
    }
};

} // namespace kestrelink::test
