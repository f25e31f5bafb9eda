#pragma once

#include "core/meetings/DetectedMeeting.h"
#include "core/meetings/MeetingDetectionProbes.h"
#include "core/meetings/MeetingEndDetection.h"
#include "core/meetings/MeetingProbeSources.h"

#include <functional>
#include <optional>
#include <vector>

namespace kestrelink {

// Looks at the running system for meetings: a known meeting application, or a known browser
// showing a meeting window, that records audio. Every probe asks the sources afresh and never
// fails; what cannot be read comes back as none. Also keeps the end-of-meeting record of the
// linked recording. Main thread only.
class MeetingProbes final : public MeetingDetectionProbes {
public:
    struct Options {
        // The time of the activity samples; the steady clock when empty.
        std::function<MeetingClock::time_point()> clock;
        MeetingEndDetection::Rules endRules;
    };

    // Without `windows` no window is read: meeting applications are found without titles and
    // browser meetings not at all.
    MeetingProbes(AudioProcessSource& audio, DesktopWindowSource* windows);
    MeetingProbes(AudioProcessSource& audio, DesktopWindowSource* windows, Options options);

    // One entry for each program that records and is a meeting, in the sound server's order;
    // several may share an id. None when the sound server did not answer.
    std::optional<std::vector<DetectedMeeting>> meetingAudioProcesses();
    // The title of a window of the meeting application `appName` that names a meeting.
    std::optional<QString> meetingWindowTitle(const QString& appName);
    // The one meeting recording now; none when there is none or more than one.
    std::optional<DetectedMeeting> currentDetectedMeeting();
    // Whether any program of the meeting `meetingID` records or plays audio; none when the
    // sound server did not answer.
    std::optional<bool> meetingAudioActivity(const QString& meetingID);

    std::optional<DetectedMeeting> linkedMeeting(const QVariant& detected) override;
    bool meetingHasEnded(const QString& meetingID) override;
    void resetEndDetection() override { m_endDetection = {}; }
    const MeetingEndDetection& endDetection() const { return m_endDetection; }

private:
    // The windows of one program, in the window manager's order.
    struct ApplicationWindows {
        QString applicationName;
        std::vector<quint64> windows;
    };
    std::vector<ApplicationWindows> applicationWindows(const std::vector<DesktopWindow>& windows,
                                                       const std::function<bool(const QString&)>& belongs) const;
    std::optional<QString> meetingWindowTitle(const QString& appName, const std::vector<DesktopWindow>& windows);
    bool canReadWindows() const { return m_windows && m_windows->canReadWindows(); }

    AudioProcessSource& m_audio;
    DesktopWindowSource* m_windows;
    Options m_options;
    MeetingEndDetection m_endDetection;
};

} // namespace kestrelink
