/*
 * Finds meetings by combining two sources: which programs record or play audio, and what the
 * windows of those programs are called. A recording program that is a known meeting application
 * counts by itself and gets a window title if one can be found; a known browser counts only when
 * one of its windows has a meeting title. currentDetectedMeeting() reduces the list to a single
 * meeting, and meetingAudioActivity() follows one meeting by its id. meetingHasEnded() feeds that
 * activity into the end-detection record, the one state carried from call to call.
 */
#include "core/meetings/MeetingProbes.h"

#include "core/meetings/MeetingApplications.h"

#include <algorithm>
#include <map>

namespace kestrelink {

namespace {

// How many windows of one program are looked at, so that a program with hundreds of windows
// cannot hold up a poll.
constexpr std::size_t applicationWindowLimit = 10;
constexpr std::size_t browserWindowLimit = 20;

const QString unnamedBrowser = QStringLiteral("your browser");

bool anyIdentity(const QStringList& identities, const std::function<bool(const QString&)>& test)
{
    return std::any_of(identities.begin(), identities.end(), test);
}

bool isApplication(const QString& identity, const QString& appName)
{
    return MeetingApplications::meetingAppName(identity) == appName;
}

bool isBrowser(const QString& identity, const QString& browserID)
{
    return MeetingApplications::browserID(identity) == browserID;
}

} // namespace

MeetingProbes::MeetingProbes(AudioProcessSource& audio, DesktopWindowSource* windows)
    : MeetingProbes(audio, windows, Options{})
{
}

MeetingProbes::MeetingProbes(AudioProcessSource& audio, DesktopWindowSource* windows, Options options)
    : m_audio(audio)
    , m_windows(windows)
    , m_options(std::move(options))
{
    // Filled in here so that meetingHasEnded() can call the clock without checking it.
    if (!m_options.clock)
        m_options.clock = [] { return MeetingClock::now(); };
}

// None and an empty list differ: none means the sound server gave no answer, an empty list that it
// answered and no meeting was found.
std::optional<std::vector<DetectedMeeting>> MeetingProbes::meetingAudioProcesses()
{
    const auto processes = m_audio.audioProcesses();
    if (!processes)
        return std::nullopt;
    // Windows are read once per probe, and only when a program records.
    std::optional<std::vector<DesktopWindow>> windowList;
    const auto windows = [&]() -> const std::vector<DesktopWindow>& {
        if (!windowList)
            windowList = canReadWindows() ? m_windows->windows() : std::vector<DesktopWindow>{};
        return *windowList;
    };
    // Remembers the title for each application name, including that there was none, so an
    // application with two recording processes has its windows searched once.
    std::map<QString, std::optional<QString>> titles;

    std::vector<DetectedMeeting> meetings;
    for (const AudioProcess& process : *processes) {
        // Output alone never makes a meeting.
        if (!process.runningInput)
            continue;
        std::optional<QString> appName;
        // The first identity that names a known meeting application decides, and such a process is
        // not checked against the browsers.
        for (const QString& identity : process.identities) {
            if ((appName = MeetingApplications::meetingAppName(identity)))
                break;
        }
        if (appName) {
            auto title = titles.find(*appName);
            if (title == titles.end())
                title = titles.emplace(*appName, meetingWindowTitle(*appName, windows())).first;
            meetings.push_back(DetectedMeeting{*appName, *appName, title->second});
            continue;
        }
        // A browser that records proves no meeting without a window title, so nothing can be
        // concluded when windows cannot be read.
        if (!canReadWindows())
            continue;
        for (const MeetingApplications::MeetingBrowser& browser : MeetingApplications::browsers()) {
            const auto belongs = [&](const QString& identity) { return isBrowser(identity, browser.id); };
            if (!anyIdentity(process.identities, belongs))
                continue;
            // Windows are matched by browser identity and not by the recording process, whose id
            // the audio source does not give. Every process of that browser is therefore looked
            // at, and each can add one entry: two processes with a meeting window each give two
            // entries with the same id.
            for (const ApplicationWindows& application : applicationWindows(windows(), belongs)) {
                const std::size_t count = std::min(application.windows.size(), browserWindowLimit);
                for (std::size_t i = 0; i < count; ++i) {
                    const QString title = m_windows->title(application.windows[i]);
                    if (!MeetingApplications::isBrowserMeetingTitle(title))
                        continue;
                    const QString name =
                        application.applicationName.isEmpty() ? unnamedBrowser : application.applicationName;
                    meetings.push_back(DetectedMeeting{browser.id, name, title});
                    // Leaves only the loop over this process's windows, so one browser process
                    // adds at most one entry however many meeting windows it has.
                    break;
                }
            }
        }
    }
    return meetings;
}

std::optional<QString> MeetingProbes::meetingWindowTitle(const QString& appName)
{
    if (!canReadWindows())
        return std::nullopt;
    return meetingWindowTitle(appName, m_windows->windows());
}

std::optional<QString> MeetingProbes::meetingWindowTitle(const QString& appName,
                                                         const std::vector<DesktopWindow>& windows)
{
    // Checked here as well because the title lookups below go through m_windows, which may be
    // null.
    if (!canReadWindows())
        return std::nullopt;
    const auto belongs = [&](const QString& identity) { return isApplication(identity, appName); };
    for (const ApplicationWindows& application : applicationWindows(windows, belongs)) {
        const std::size_t count = std::min(application.windows.size(), applicationWindowLimit);
        for (std::size_t i = 0; i < count; ++i) {
            if (auto title = MeetingApplications::meetingTitle(appName, m_windows->title(application.windows[i])))
                return title;
        }
    }
    return std::nullopt;
}

// Groups the matching windows by process, keeping the order in which each process first appears.
// Windows A, B and C with process ids 7, 0 and 7 give two groups, {A, C} and {B}. A group takes
// its application name from its first window.
std::vector<MeetingProbes::ApplicationWindows>
MeetingProbes::applicationWindows(const std::vector<DesktopWindow>& windows,
                                  const std::function<bool(const QString&)>& belongs) const
{
    // A program is one process; a window that names no process stands alone.
    std::vector<ApplicationWindows> applications;
    std::map<qint64, std::size_t> byProcess;
    for (const DesktopWindow& window : windows) {
        if (!anyIdentity(window.identities, belongs))
            continue;
        if (window.processId > 0) {
            if (const auto known = byProcess.find(window.processId); known != byProcess.end()) {
                applications[known->second].windows.push_back(window.window);
                continue;
            }
            // Records the index the push_back below is about to fill, so it must come first. An
            // index stays valid when the vector grows, where a pointer to the element might not.
            byProcess.emplace(window.processId, applications.size());
        }
        applications.push_back(ApplicationWindows{window.applicationName, {window.window}});
    }
    return applications;
}

// Compares ids and not entries, so several recording processes of one application still count as
// one meeting and the first is returned. Two different ids give none, since nothing here could
// choose between them.
std::optional<DetectedMeeting> MeetingProbes::currentDetectedMeeting()
{
    const auto meetings = meetingAudioProcesses();
    if (!meetings || meetings->empty())
        return std::nullopt;
    const QString& id = meetings->front().id;
    const bool single = std::all_of(meetings->begin(), meetings->end(),
                                    [&](const DetectedMeeting& meeting) { return meeting.id == id; });
    if (!single)
        return std::nullopt;
    return meetings->front();
}

std::optional<bool> MeetingProbes::meetingAudioActivity(const QString& meetingID)
{
    const auto processes = m_audio.audioProcesses();
    if (!processes)
        return std::nullopt;
    // The dot keeps the prefix match to whole name parts: "org.example" covers
    // "org.example.helper" but not "org.examples".
    const QString extended = meetingID + QLatin1Char('.');
    const auto belongs = [&](const QString& identity) {
        return isApplication(identity, meetingID) || isBrowser(identity, meetingID) || identity == meetingID
            || identity.startsWith(extended);
    };
    // A stream that names no program is the sound server's own (a loopback, say): it is
    // nobody's meeting, and it must not keep a meeting from ending.
    return std::any_of(processes->begin(), processes->end(), [&](const AudioProcess& process) {
        // Playing is enough here, unlike in meetingAudioProcesses(), so a meeting whose microphone
        // stream is corked stays active while the others are heard.
        return (process.runningInput || process.runningOutput) && anyIdentity(process.identities, belongs);
    });
}

// A meeting handed over by the caller is used as it is, without a new probe; a variant of another
// type, or an empty one, leads to a look at what is recording now.
std::optional<DetectedMeeting> MeetingProbes::linkedMeeting(const QVariant& detected)
{
    if (detected.metaType() == QMetaType::fromType<DetectedMeeting>())
        return detected.value<DetectedMeeting>();
    return currentDetectedMeeting();
}

// Each call adds one sample, and an unanswered probe is passed on as none, not as silence. The
// record is not kept by id, so resetEndDetection() has to be called before another meeting is
// followed.
bool MeetingProbes::meetingHasEnded(const QString& meetingID)
{
    return m_endDetection.update(meetingAudioActivity(meetingID), m_options.clock(), m_options.endRules);
}

} // namespace kestrelink
