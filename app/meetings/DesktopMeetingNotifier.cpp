#include "app/meetings/DesktopMeetingNotifier.h"

#include "core/meetings/MeetingLog.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace kestrelink {

namespace {

const QString notificationService = QStringLiteral("org.freedesktop.Notifications");
const QString notificationPath = QStringLiteral("/org/freedesktop/Notifications");
const QString notificationInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage notificationCall(const QString& method)
{
    return QDBusMessage::createMethodCall(notificationService, notificationPath, notificationInterface, method);
}

} // namespace

DesktopMeetingNotifier::DesktopMeetingNotifier(QDBusConnection connection, QObject* parent)
    : DesktopMeetingNotifier(std::move(connection), Options{}, parent)
{
}

DesktopMeetingNotifier::DesktopMeetingNotifier(QDBusConnection connection, Options options, QObject* parent)
    : MeetingNotifier(parent)
    , m_connection(std::move(connection))
    , m_options(options)
{
    // Naming the service makes the bus deliver only what the server that owns the name sends.
    m_connection.connect(notificationService, notificationPath, notificationInterface, QStringLiteral("ActionInvoked"),
                         this, SLOT(actionInvoked(uint, QString)));
    m_connection.connect(notificationService, notificationPath, notificationInterface,
                         QStringLiteral("NotificationClosed"), this, SLOT(notificationClosed(uint, uint)));
}

void DesktopMeetingNotifier::checkAuthorization(std::function<void(bool authorized)> done)
{
    auto* watcher = new QDBusPendingCallWatcher(
        m_connection.asyncCall(notificationCall(QStringLiteral("GetCapabilities")), int(m_options.callTimeout.count())),
        this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QDBusPendingReply<QStringList> reply = *watcher;
        // A server that cannot show buttons cannot take an answer to an offer.
        done(!reply.isError() && reply.value().contains(QStringLiteral("actions")));
    });
}

void DesktopMeetingNotifier::post(const DetectedMeeting& meeting, std::function<void(bool posted)> done)
{
    QDBusMessage message = notificationCall(QStringLiteral("Notify"));
    const QStringList actions{defaultAction,
                              QString(),
                              recordAction,
                              QStringLiteral("Start recording"),
                              dismissAction,
                              QStringLiteral("Not now")};
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("kestrelink")},
        {QStringLiteral("sound-name"), QStringLiteral("message-new-instant")},
    };
    // The summary is plain text for every server, and the body holds nothing of the
    // meeting's, so no name from another program is read as markup.
    message << QStringLiteral("Kestrelink") << m_shown << QStringLiteral("kestrelink")
            << QString(QStringLiteral("Meeting detected in ") + meeting.appName)
            << QStringLiteral("Ready to take notes? Start recording your microphone and meeting audio.") << actions
            << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, int(m_options.callTimeout.count())),
                                                this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, watcher, meetingID = meeting.id, done = std::move(done)] {
                watcher->deleteLater();
                const QDBusPendingReply<uint> reply = *watcher;
                if (reply.isError()) {
                    qCInfo(meetingLog()) << "Meeting notification not shown:" << reply.error().name();
                    done(false);
                    return;
                }
                m_shown = reply.value();
                m_shownMeeting = meetingID;
                m_answered = false;
                done(true);
            });
}

void DesktopMeetingNotifier::confirm(std::function<void(bool shown)> done)
{
    QDBusMessage message = notificationCall(QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("kestrelink")}};
    // No buttons and no id to replace: it never stands in for an offer, and an offer never
    // replaces it.
    message << QStringLiteral("Kestrelink") << uint(0) << QStringLiteral("kestrelink")
            << QStringLiteral("Meeting notifications are on")
            << QStringLiteral("When Kestrelink detects a meeting, it asks here whether to record it.") << QStringList()
            << hints << -1;
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(message, int(m_options.callTimeout.count())),
                                                this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError())
            qCInfo(meetingLog()) << "Notification confirmation not shown:" << reply.error().name();
        done(!reply.isError());
    });
}

void DesktopMeetingNotifier::withdraw()
{
    if (m_shown == 0)
        return;
    QDBusMessage message = notificationCall(QStringLiteral("CloseNotification"));
    message << m_shown;
    m_connection.asyncCall(message, int(m_options.callTimeout.count()));
    m_shown = 0;
    m_shownMeeting.clear();
}

void DesktopMeetingNotifier::actionInvoked(uint id, const QString& action)
{
    // Other programs' notifications, and offers withdrawn or replaced, are not answered here.
    if (id == 0 || id != m_shown)
        return;
    // The server closes an answered notification, which is no second answer.
    m_answered = true;
    Q_EMIT responded(m_shownMeeting, action);
}

void DesktopMeetingNotifier::notificationClosed(uint id, uint reason)
{
    if (id == 0 || id != m_shown)
        return;
    const QString meetingID = std::exchange(m_shownMeeting, QString());
    m_shown = 0;
    if (std::exchange(m_answered, false))
        return;
    // An offer closed unanswered must not stay pending unseen: one the user dismissed is
    // declined as "Not now" declines it; one that timed out or was taken away by the server
    // comes back as the banner, as a click on the notification brings it.
    constexpr uint dismissedByUser = 2;
    Q_EMIT responded(meetingID, reason == dismissedByUser ? dismissAction : defaultAction);
}

} // namespace kestrelink
