/*
 * Recognises meeting programs by the names they go by, and meetings by their window titles.
 * meetingAppName and browserID walk their own fixed tables and return the first entry that
 * matches; both match through identifiesAny, so the two tables share one rule. The title functions
 * do not consult the tables: they compare text without regard to case against phrases written in
 * lower case.
 */
#include "core/meetings/MeetingApplications.h"

namespace kestrelink::MeetingApplications {

namespace {

bool identifies(const QString& known, const QString& identity)
{
    if (identity.isEmpty())
        return false;
    if (identity.compare(known, Qt::CaseInsensitive) == 0)
        return true;
    // The length test has to come first, because at() needs an index inside the string. For the
    // known name "zoom", "zoom.real" has a dot at index 4 and matches, while "zoomer" has an "e"
    // there and does not.
    return identity.size() > known.size() && identity.at(known.size()) == QLatin1Char('.')
        && identity.startsWith(known, Qt::CaseInsensitive);
}

bool identifiesAny(const QStringList& known, const QString& identity)
{
    return std::any_of(known.begin(), known.end(), [&](const QString& name) { return identifies(name, identity); });
}

} // namespace

const QList<MeetingApplication>& applications()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QList<MeetingApplication> table{
        {QStringLiteral("Zoom"), {QStringLiteral("zoom"), QStringLiteral("ZoomLauncher")}},
        {QStringLiteral("Microsoft Teams"), {QStringLiteral("teams"), QStringLiteral("teams-for-linux")}},
        {QStringLiteral("Webex"), {QStringLiteral("CiscoCollabHost")}},
        {QStringLiteral("Slack"), {QStringLiteral("slack")}},
    };
    return table;
}

const QList<MeetingBrowser>& browsers()
{
    // Executables first, then the window classes their packages give.
    static const QList<MeetingBrowser> table{
        {QStringLiteral("com.google.Chrome"),
         {QStringLiteral("chrome"), QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable")}},
        {QStringLiteral("com.microsoft.edgemac"),
         {QStringLiteral("msedge"), QStringLiteral("microsoft-edge"), QStringLiteral("microsoft-edge-stable")}},
        {QStringLiteral("org.mozilla.firefox"),
         {QStringLiteral("firefox"), QStringLiteral("firefox-esr"), QStringLiteral("firefox-bin")}},
        {QStringLiteral("com.brave.Browser"),
         {QStringLiteral("brave"), QStringLiteral("brave-browser"), QStringLiteral("brave-browser-stable")}},
        {QStringLiteral("org.chromium.Chromium"),
         {QStringLiteral("chromium"), QStringLiteral("chromium-browser")}},
    };
    return table;
}

std::optional<QString> meetingAppName(const QString& identity)
{
    for (const MeetingApplication& application : applications()) {
        if (identifiesAny(application.identities, identity))
            return application.name;
    }
    return std::nullopt;
}

std::optional<QString> browserID(const QString& identity)
{
    for (const MeetingBrowser& browser : browsers()) {
        if (identifiesAny(browser.identities, identity))
            return browser.id;
    }
    return std::nullopt;
}

bool isBrowserMeetingTitle(const QString& title)
{
    const QString lower = title.toLower();
    // The two "meet" prefixes differ only in the dash, an en dash or a hyphen. They count only at
    // the start, so "Nice to meet - you" is no meeting. The en dash is not a Latin-1 character, so
    // that literal cannot be a QLatin1String.
    return lower.contains(QLatin1String("google meet")) || lower.startsWith(QStringLiteral("meet – "))
        || lower.startsWith(QLatin1String("meet - ")) || lower.contains(QLatin1String("meet.google.com"))
        || lower.contains(QLatin1String("microsoft teams")) || lower.contains(QLatin1String("zoom meeting"))
        || lower.contains(QLatin1String("webex meeting"));
}

std::optional<QString> meetingTitle(const QString& appName, const QString& windowTitle)
{
    static const QStringList generic{QStringLiteral("zoom"),    QStringLiteral("zoom meeting"),
                                     QStringLiteral("microsoft teams"), QStringLiteral("teams"),
                                     QStringLiteral("slack"),   QStringLiteral("webex"),
                                     QStringLiteral("meeting")};
    const QString trimmed = windowTitle.trimmed();
    const QString lower = trimmed.toLower();
    // Has to run before the search for "meeting" below, which "zoom meeting" and a bare "meeting"
    // would pass. Only whole titles are compared here, so "Weekly Zoom Meeting" goes on and is
    // returned with its own capitals.
    if (lower == appName.toLower() || generic.contains(lower))
        return std::nullopt;
    if (trimmed.contains(QLatin1String("meeting"), Qt::CaseInsensitive)
        || trimmed.contains(QLatin1String("call with"), Qt::CaseInsensitive))
        return trimmed;
    return std::nullopt;
}

} // namespace kestrelink::MeetingApplications
