#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrelink {

// The programs meeting detection knows, and how their windows are read. A program is known by
// its identities: the names the sound server and the window system give it (executable,
// application id or name, WM_CLASS). They are compared without regard to case; an identity
// that extends a known one with a dot ("zoom.real") belongs to it too.
namespace MeetingApplications {

struct MeetingApplication {
    // The meeting id and the name shown.
    QString name;
    QStringList identities;
};

struct MeetingBrowser {
    // The meeting id of a meeting held in this browser.
    QString id;
    QStringList identities;
};

const QList<MeetingApplication>& applications();
// In the order they are tried.
const QList<MeetingBrowser>& browsers();

// The meeting application `identity` belongs to.
std::optional<QString> meetingAppName(const QString& identity);
// The browser `identity` belongs to.
std::optional<QString> browserID(const QString& identity);

// Whether a browser window's title shows a meeting (Google Meet, Teams, Zoom or Webex on the web).
bool isBrowserMeetingTitle(const QString& title);
// A meeting application's window title as the meeting's title: trimmed, and only when it names
// a meeting rather than the application itself.
std::optional<QString> meetingTitle(const QString& appName, const QString& windowTitle);

} // namespace MeetingApplications

} // namespace kestrelink
