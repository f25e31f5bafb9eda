#pragma once

#include "app/meetings/MeetingNotifier.h"

#include <QDBusConnection>

#include <chrono>

namespace kestrelink {

// Meeting offers as notifications of the desktop's notification server
// (`org.freedesktop.Notifications` on the session bus). Offers need a server that shows
// buttons ("actions"); each new offer replaces the one before, and only the answers to the
// offer on the screen count. An offer closed without an answer is answered by how it closed:
// dismissed by the user is "Not now", expired shows the banner.
class DesktopMeetingNotifier final : public MeetingNotifier {
    Q_OBJECT
public:
    struct Options {
        // How long a call to the server may take before it counts as failed.
        std::chrono::milliseconds callTimeout{5000};
    };

    explicit DesktopMeetingNotifier(QDBusConnection connection = QDBusConnection::sessionBus(),
                                    QObject* parent = nullptr);
    DesktopMeetingNotifier(QDBusConnection connection, Options options, QObject* parent = nullptr);

    void checkAuthorization(std::function<void(bool authorized)> done) override;
    void post(const DetectedMeeting& meeting, std::function<void(bool posted)> done) override;
    void withdraw() override;
    void confirm(std::function<void(bool shown)> done) override;

    // The server's id of the offer on the screen; 0 when none is.
    uint shownNotification() const { return m_shown; }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& action);
    void notificationClosed(uint id, uint reason);

private:
    QDBusConnection m_connection;
    Options m_options;
    // The offer on the screen and the meeting it was made for.
    uint m_shown = 0;
    QString m_shownMeeting;
    // The offer on the screen was answered through one of its actions.
    bool m_answered = false;
};

} // namespace kestrelink
