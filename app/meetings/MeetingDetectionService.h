#pragma once

#include "app/meetings/MeetingDetectedBanner.h"
#include "app/shell/ShellServices.h"
#include "core/common/Scheduler.h"
#include "core/meetings/DetectedMeeting.h"
#include "core/meetings/MeetingDetectionSession.h"
#include "core/meetings/MeetingRecordingMode.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kestrelink {


class MeetingNotifier;
class MeetingProbes;
class UserDefaults;

// Notices, on every poll, when a meeting application (or a browser showing a meeting) starts
// using the microphone, and by the user's mode does nothing, offers to record it (a desktop
// notification, else a small banner) or has it recorded at once. Recording itself is the
// shell's `onStart`; the same poll drives the end of linked recordings through `onPoll`.
// Everything here runs on the main thread; nothing leaves the computer.
class MeetingDetectionService final : public QObject, public ShellMeetingDetector {
    Q_OBJECT
public:
    struct Options {
        // Where the polls are scheduled; the event loop when none.
        Scheduler* scheduler = nullptr;
        // The time of the sightings; the steady clock when empty.
        std::function<MeetingClock::time_point()> clock;
        std::chrono::milliseconds pollInterval{3000};
        MeetingDetectionSession::Rules session;
    };

    static inline const QString allowedStatus = QStringLiteral("Allowed");
    static inline const QString notCheckedStatus = QStringLiteral("Not checked");
    static inline const QString unavailableDiagnostic =
        QStringLiteral("Meeting detection is temporarily unavailable. You can still start a recording manually.");

    MeetingDetectionService(UserDefaults& defaults, MeetingProbes& probes, MeetingNotifier& notifier,
                            QObject* parent = nullptr);
    MeetingDetectionService(UserDefaults& defaults, MeetingProbes& probes, MeetingNotifier& notifier, Options options,
                            QObject* parent = nullptr);
    ~MeetingDetectionService() override;

    // What the views show; `changed` follows every change.
    MeetingRecordingMode mode() const { return m_mode; }
    // Stores the mode at once and withdraws the current offer, also when the mode is the same;
    // manual forgets every sighting.
    void setMode(MeetingRecordingMode mode);
    QString notificationStatus() const { return m_notificationStatus; }
    // The meeting offered now (ask mode).
    const std::optional<DetectedMeeting>& detected() const { return m_detected; }
    const std::optional<QString>& diagnostic() const { return m_diagnostic; }

    void setIsBusy(std::function<bool()> isBusy) override;
    void setOnStart(std::function<void(const QVariant& meeting)> onStart) override;
    void setOnPoll(std::function<void()> onPoll) override;
    // Begins polling; once only.
    void start() override;

    // Withdraws the current offer: its notification and its banner.
    void dismissPrompt();
    // Accepts the current offer; records when the meeting still uses the microphone.
    void startDetectedMeeting();
    // Shows the banner for the current offer.
    void showBanner();
    // The settings button: there is no permission to ask for, so it shows a notification
    // that says offers will come this way, then looks again.
    void requestNotificationAuthorization();
    void refreshNotificationStatus();

    // One poll, as the timer runs it.
    void poll();
    // The banner on the screen, if any.
    MeetingDetectedBanner* banner() const { return m_panel; }
    const MeetingDetectionSession& session() const { return m_session; }

Q_SIGNALS:
    void changed();

private:
    void evaluate(const std::vector<DetectedMeeting>& meetings, MeetingClock::time_point now);
    void presentPrompt(int generation, const DetectedMeeting& meeting);
    void handleResponse(const QString& meetingID, const QString& action);
    void scheduleNextPoll();
    bool busy() const { return m_isBusy && m_isBusy(); }
    void setDiagnostic(const std::optional<QString>& diagnostic);

    UserDefaults& m_defaults;
    MeetingProbes& m_probes;
    MeetingNotifier& m_notifier;
    Options m_options;

    MeetingRecordingMode m_mode;
    QString m_notificationStatus = notCheckedStatus;
    std::optional<DetectedMeeting> m_detected;
    std::optional<QString> m_diagnostic;
    std::function<bool()> m_isBusy;
    std::function<void(const QVariant&)> m_onStart;
    std::function<void()> m_onPoll;

    bool m_started = false;
    std::unique_ptr<ScheduledCall> m_nextPoll;
    MeetingDetectionSession m_session;
    // The meetings of the last poll that could read the sound server, by id.
    std::map<QString, DetectedMeeting> m_active;
    QPointer<MeetingDetectedBanner> m_panel;
    // Moves on with every withdrawal, so that an offer still being prepared sees it is stale.
    int m_promptGeneration = 0;
};

} // namespace kestrelink
