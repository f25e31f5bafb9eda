/*
 * Checks meeting detection from the bottom up: naming programs and window titles, timing the
 * silence that ends a meeting, reading the scripted audio and window sources, then the service
 * that offers or starts a recording and the settings section that displays its state. Time is
 * simulated: a test sets what the audio source reports, moves the clock by hand and calls the
 * detector or the service, so the order of those steps matters. Effects are read back from the
 * scripted notifier, the list of started meetings and the service's own state. The service tests
 * share one service for the whole test, so later steps depend on the sightings and offers that
 * earlier steps left behind.
 */
#include "app/meetings/MeetingDetectedBanner.h"
#include "app/meetings/MeetingDetectionService.h"
#include "app/meetings/MeetingDetectionSettings.h"
#include "core/meetings/MeetingApplications.h"
#include "core/meetings/MeetingEndDetection.h"
#include "core/meetings/MeetingProbes.h"
#include "core/meetings/MeetingRecordingMode.h"
#include "core/settings/UserDefaults.h"
#include "tests/meetings/MeetingFakes.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestHelpers.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace std::chrono_literals;
using test::ScriptedAudioProcesses;
using test::ScriptedNotifier;
using test::ScriptedWindows;

namespace {

const QString zoom = QStringLiteral("Zoom");
const QString slack = QStringLiteral("Slack");
const QString teams = QStringLiteral("Microsoft Teams");
// A browser meeting is identified by the browser's application ID, while the three programs above
// use their display name as the ID.
const QString firefox = QStringLiteral("org.mozilla.firefox");

// Turns test seconds into clock times one hour past the clock's epoch, so that at(0) differs from
// a default-constructed time point. Rounding instead of truncating puts fractions such as 10.001 s
// on the nearest clock tick, which the tests at the edge of a limit depend on.
MeetingClock::time_point at(double seconds)
{
    return MeetingClock::time_point(std::chrono::round<MeetingClock::duration>(
        std::chrono::duration<double>(seconds + 3600)));
}

// ---------------------------------------------------------------------------------------------
// Which programs are meetings, and which window titles name one.

TEST(MeetingApplicationsTest, ProgramNamesMapToMeetingIds)
{
    struct Case {
        QString identity;
        std::optional<QString> app;
        std::optional<QString> browser;
    };
    // Both lookups run on every row, so a row also states which of them must find nothing.
    // Matching ignores case, as "Slack" and "ZoomLauncher" show, and an empty identity matches
    // neither.
    const Case cases[] = {
        {QStringLiteral("zoom"), zoom, {}},
        {QStringLiteral("ZoomLauncher"), zoom, {}},
        // A helper that extends the name with a dot belongs to it; a longer word does not.
        {QStringLiteral("zoom.real"), zoom, {}},
        {QStringLiteral("zoomer"), {}, {}},
        {QStringLiteral("teams"), teams, {}},
        {QStringLiteral("teams-for-linux"), teams, {}},
        {QStringLiteral("CiscoCollabHost"), QStringLiteral("Webex"), {}},
        {QStringLiteral("Slack"), slack, {}},
        {QStringLiteral("firefox-esr"), {}, firefox},
        {QStringLiteral("Navigator"), {}, {}},
        {QStringLiteral("chromium"), {}, QStringLiteral("org.chromium.Chromium")},
        {QStringLiteral("google-chrome"), {}, QStringLiteral("com.google.Chrome")},
        {QString(), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identity.toStdString());
        EXPECT_EQ(MeetingApplications::meetingAppName(c.identity), c.app);
        EXPECT_EQ(MeetingApplications::browserID(c.identity), c.browser);
    }
}

TEST(MeetingApplicationsTest, BrowserTitlesThatShowAMeeting)
{
    // The word "meet" at the start is not enough: "Meeting notes" and "Meetup" are refused. A
    // spaced hyphen or en dash after it is accepted, but the em dash without spaces is not.
    const std::pair<QString, bool> cases[] = {
        {QStringLiteral("Meet – abc-defg-hij"), true},
        {QStringLiteral("MEET - abc-defg-hij - Firefox"), true},
        {QStringLiteral("Weekly sync - Google Meet"), true},
        {QStringLiteral("https://meet.google.com/abc"), true},
        {QStringLiteral("Chat | Microsoft Teams"), true},
        {QStringLiteral("Zoom Meeting - Chromium"), true},
        {QStringLiteral("Webex Meeting"), true},
        {QStringLiteral("Meeting notes - Google Docs"), false},
        {QStringLiteral("Meetup: Rust Berlin"), false},
        {QStringLiteral("meet—abc"), false},
        {QString(), false},
    };
    for (const auto& [title, meeting] : cases)
        EXPECT_EQ(MeetingApplications::isBrowserMeetingTitle(title), meeting) << title.toStdString();
}

TEST(MeetingApplicationsTest, MeetingWindowTitlesSkipTheGenericOnes)
{
    struct Case {
        QString app;
        QString title;
        std::optional<QString> result;
    };
    // A useful title comes back trimmed. A title that only names the program or says "meeting"
    // gives none, whatever its case, and neither does a Slack title that names a channel, since it
    // does not describe a call.
    const Case cases[] = {
        {zoom, QStringLiteral("  Weekly planning meeting\n"), QStringLiteral("Weekly planning meeting")},
        {zoom, QStringLiteral("Zoom Meeting"), {}},
        {zoom, QStringLiteral("ZOOM"), {}},
        {teams, QStringLiteral("Call with Ana"), QStringLiteral("Call with Ana")},
        {teams, QStringLiteral("Microsoft Teams"), {}},
        {slack, QStringLiteral("Slack"), {}},
        {slack, QStringLiteral("general - Acme"), {}},
        {QStringLiteral("Webex"), QStringLiteral("meeting"), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeetingApplications::meetingTitle(c.app, c.title), c.result) << c.title.toStdString();
}

// ---------------------------------------------------------------------------------------------
// The end of a linked meeting.

TEST(MeetingEndDetectionTest, SilenceOfNinetySecondsEndsTheMeeting)
{
    MeetingEndDetection end;
    // The silence counts from the first silent sample, here at 0 s, so the sample at 87 s is the
    // last that must not end the meeting.
    for (int t = 0; t <= 87; t += 3)
        ASSERT_FALSE(end.update(false, at(t))) << "at " << t << " s";
    // The limit is inclusive: 90 - 0 is exactly 90 s and already ends it.
    EXPECT_TRUE(end.update(false, at(90)));
    // The record keeps saying so until the caller drops the link.
    EXPECT_TRUE(end.update(false, at(93)));
}

TEST(MeetingEndDetectionTest, ActivityAndGapsStartTheSilenceOver)
{
    struct Sample {
        double time;
        std::optional<bool> active;
    };
    // Samples of `active` every `step` seconds from `from` to `to`.
    const auto run = [](double from, double to, std::optional<bool> active, double step = 3) {
        std::vector<Sample> samples;
        // Adding the step repeatedly to a fraction builds up rounding error. Without the small
        // tolerance, the run from 10.001 could step just past 100.001 and lose the very sample
        // that should report the end.
        for (double t = from; t <= to + 1e-9; t += step)
            samples.push_back({t, active});
        return samples;
    };
    const auto join = [](std::initializer_list<std::vector<Sample>> parts) {
        std::vector<Sample> samples;
        for (const auto& part : parts)
            samples.insert(samples.end(), part.begin(), part.end());
        return samples;
    };
    struct Case {
        const char* name;
        std::vector<Sample> samples;
        // The first sample that reports the end; none: no sample does.
        std::optional<double> endsAt;
    };
    // In the first two cases the silence restarts at 93 s, the first silent sample after the
    // interruption, so the end comes at 93 + 90 = 183 s. Gaps of exactly 10 s keep the count from
    // 0 s, but 10.001 s restarts it there, giving 10.001 + 90 = 100.001 s. A lone sample cannot
    // end a meeting, whatever it says.
    const std::vector<Case> cases{
        {"active sample", join({run(0, 87, false), {{90, true}}, run(93, 186, false)}), 183},
        {"undetermined sample", join({run(0, 87, false), {{90, std::nullopt}}, run(93, 186, false)}), 183},
        {"gap of exactly 10 s", run(0, 90, false, 10), 90},
        // The sample after the longer gap starts the silence over.
        {"gap of 10.001 s", join({{{0, false}}, run(10.001, 100.001, false)}), 100.001},
        {"first sample silent", {{0, false}}, {}},
        {"first sample active", {{0, true}}, {}},
        {"first sample undetermined", {{0, std::nullopt}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingEndDetection end;
        std::optional<double> endedAt;
        for (const Sample& sample : c.samples) {
            // The update comes first in the condition so that the detector still receives every
            // sample after it has reported the end; only the earliest report is kept.
            if (end.update(sample.active, at(sample.time)) && !endedAt)
                endedAt = sample.time;
        }
        // Stops the test when just one side has a time, so the comparison below never reads an
        // empty expectation.
        ASSERT_TRUE(endedAt.has_value() == c.endsAt.has_value());
        if (endedAt)
            EXPECT_NEAR(*endedAt, *c.endsAt, 1e-6);
    }
}

// ---------------------------------------------------------------------------------------------
// The probes over the sound server's programs and the desktop's windows.

class MeetingProbesTest : public ::testing::Test {
protected:
    ScriptedAudioProcesses audio;
    ScriptedWindows windows;
    // Must stay below both sources, because members are initialised in declaration order. The
    // probes keep reading these same objects, so a test can change them after construction.
    MeetingProbes probes{audio, &windows};
};

TEST_F(MeetingProbesTest, RecordingMeetingProgramsAreMeetings)
{
    // The third program carries two identities and is recognised by the second. The last one
    // records too, but is no meeting program.
    audio.processes = std::vector<AudioProcess>{
        ScriptedAudioProcesses::recording(QStringLiteral("teams")),
        ScriptedAudioProcesses::playing(QStringLiteral("zoom")),
        {{QStringLiteral("rig helper"), QStringLiteral("teams-for-linux")}, true, false},
        ScriptedAudioProcesses::recording(QStringLiteral("arecord")),
    };
    // This title is generic and gives no meeting title, so the search has to go on to the next
    // window of the same program.
    windows.add(40, {QStringLiteral("teams-for-linux")}, QStringLiteral("teams-for-linux"),
                QStringLiteral("Microsoft Teams"));
    windows.add(40, {QStringLiteral("teams-for-linux")}, QStringLiteral("teams-for-linux"),
                QStringLiteral("Call with Ana"));

    const auto meetings = probes.meetingAudioProcesses();
    ASSERT_TRUE(meetings);
    const DetectedMeeting call{teams, teams, QStringLiteral("Call with Ana")};
    // Both Teams programs are the one meeting; Zoom only plays.
    EXPECT_EQ(*meetings, (std::vector<DetectedMeeting>{call, call}));
    // Two entries for the same meeting still leave one clear answer.
    EXPECT_EQ(probes.currentDetectedMeeting(), call);

    audio.setRecording({QStringLiteral("zoom"), QStringLiteral("slack")});
    // With two different meetings recording at once there is no single current one, so the answer
    // is empty instead of a guess.
    EXPECT_EQ(probes.currentDetectedMeeting(), std::nullopt);
    audio.processes.reset();
    // An unanswered read gives no list at all, which callers can tell apart from the empty list of
    // a server that reports no meeting. The current meeting is empty in both situations.
    EXPECT_EQ(probes.meetingAudioProcesses(), std::nullopt);
    EXPECT_EQ(probes.currentDetectedMeeting(), std::nullopt);
}

TEST_F(MeetingProbesTest, BrowserMeetingsNeedAMeetingWindow)
{
    audio.setRecording({QStringLiteral("firefox-esr")});
    windows.add(7, {QStringLiteral("firefox-esr"), QStringLiteral("Navigator")}, QStringLiteral("Firefox-esr"),
                QStringLiteral("Inbox - Mail"));
    // A window that has gone since the list was read has no title.
    windows.list.push_back(DesktopWindow{999, 7, {QStringLiteral("firefox-esr")}, QStringLiteral("Firefox-esr")});
    // Shares process 7 with the two windows before it. The mail title and the missing title must
    // both be passed over to reach this one, and the process still yields a single entry.
    windows.add(7, {QStringLiteral("firefox-esr")}, QStringLiteral("Firefox-esr"), QStringLiteral("Meet – abc-defg-hij"));
    windows.add(8, {QStringLiteral("firefox-esr")}, QString(), QStringLiteral("Zoom Meeting"));

    // One entry for each browser program showing a meeting; a nameless one is "your browser".
    EXPECT_EQ(probes.meetingAudioProcesses(),
              (std::vector<DetectedMeeting>{{firefox, QStringLiteral("Firefox-esr"), QStringLiteral("Meet – abc-defg-hij")},
                                            {firefox, QStringLiteral("your browser"), QStringLiteral("Zoom Meeting")}}));

    // Only playing, no meeting window, or no window reading at all: no meeting.
    audio.processes = std::vector<AudioProcess>{ScriptedAudioProcesses::playing(QStringLiteral("firefox-esr"))};
    // The sound server did answer, so the result is an empty list and not an absent one.
    EXPECT_EQ(probes.meetingAudioProcesses(), std::vector<DetectedMeeting>{});
    audio.setRecording({QStringLiteral("firefox-esr")});
    // The listed windows stay in place, so the empty result comes from the source saying that it
    // cannot be read.
    windows.readable = false;
    EXPECT_EQ(probes.meetingAudioProcesses(), std::vector<DetectedMeeting>{});
    MeetingProbes withoutWindows(audio, nullptr);
    audio.setRecording({QStringLiteral("firefox"), QStringLiteral("zoom")});
    // Without a window source the browser cannot be confirmed as a meeting and is left out. Zoom
    // is recognised by its program name alone and merely lacks a title.
    EXPECT_EQ(withoutWindows.meetingAudioProcesses(), (std::vector<DetectedMeeting>{{zoom, zoom, std::nullopt}}));
}

// Activity is wider than detection: playing is enough here, whereas a meeting is first detected
// only when its program records. A participant who is muted therefore still keeps the meeting
// alive.
TEST_F(MeetingProbesTest, ActivityCountsEveryProgramOfTheMeeting)
{
    struct Case {
        const char* name;
        std::optional<std::vector<AudioProcess>> processes;
        QString meetingID;
        std::optional<bool> active;
    };
    // The result has three states. False means the server answered and no stream of this meeting
    // is active; no value means it did not answer, which the end detection treats as an
    // interruption of the silence.
    const std::vector<Case> cases{
        {"plays only", std::vector{ScriptedAudioProcesses::playing(QStringLiteral("zoom"))}, zoom, true},
        {"the other Teams", std::vector{ScriptedAudioProcesses::recording(QStringLiteral("teams-for-linux"))}, teams,
         true},
        {"a browser's helper",
         std::vector{ScriptedAudioProcesses::playing(QStringLiteral("firefox-bin.helper"))}, firefox, true},
        {"streams paused", std::vector{AudioProcess{{QStringLiteral("zoom")}, false, false}}, zoom, false},
        {"another program", std::vector{ScriptedAudioProcesses::recording(QStringLiteral("slack"))}, zoom, false},
        {"a nameless stream", std::vector{AudioProcess{{}, true, true}}, zoom, false},
        {"nothing", std::vector<AudioProcess>{}, zoom, false},
        {"no answer", std::nullopt, zoom, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        audio.processes = c.processes;
        EXPECT_EQ(probes.meetingAudioActivity(c.meetingID), c.active);
    }
}

// ---------------------------------------------------------------------------------------------
// The detection service: sightings, offers and the mode.

class MeetingDetectionServiceTest : public test::XdgTest {
protected:
    // The constructor body runs after all members are initialised, so the service can safely use
    // those declared below.
    MeetingDetectionServiceTest() { makeService(); }

    void makeService()
    {
        // Destroys the old service before building the next. Assigning directly would create the
        // new one first and leave two attached to the same notifier and scheduler for a moment.
        service.reset();
        MeetingDetectionService::Options options;
        options.scheduler = &scheduler;
        // Reads the member on each call, so changing `now` moves the service's time without
        // rebuilding it.
        options.clock = [this] { return now; };
        service = std::make_unique<MeetingDetectionService>(defaults, probes, notifier, options);
        service->setIsBusy([this] { return busy; });
        service->setOnStart([this](const QVariant& meeting) { started << meeting.value<DetectedMeeting>(); });
        service->setOnPoll([this] { ++polls; });
    }
    // Sets the time before polling, because the service asks for the clock during the poll.
    void pollAt(double seconds)
    {
        now = at(seconds);
        service->poll();
    }
    // Polls every 3 s from `from` to `to`, with `identities` recording.
    void pollRange(double from, double to, const QStringList& identities)
    {
        // The recording programs are set once and stay set after the last poll, so a later single
        // poll sees them too.
        audio.setRecording(identities);
        for (double t = from; t <= to; t += 3)
            pollAt(t);
    }
    // Lists every offer ever posted, in order. Withdrawing one does not remove it from `posts`, so
    // a size of 1 after more polls means that no second offer was made.
    QStringList offered() const
    {
        QStringList ids;
        for (const DetectedMeeting& meeting : notifier.posts)
            ids << meeting.id;
        return ids;
    }

    QTemporaryDir dir;
    // Needs the directory above it, which is created earlier and removed only after these settings
    // are destroyed.
    UserDefaults defaults{QStringLiteral("detection"), dir.path()};
    ScriptedAudioProcesses audio;
    ScriptedWindows windows;
    MeetingProbes probes{audio, &windows};
    ScriptedNotifier notifier;
    test::ManualScheduler scheduler;
    MeetingClock::time_point now = at(0);
    // Declared after the settings, probes, notifier and scheduler it works with, so it is
    // destroyed before them.
    std::unique_ptr<MeetingDetectionService> service;
    bool busy = false;
    QList<DetectedMeeting> started;
    int polls = 0;
};

TEST_F(MeetingDetectionServiceTest, OfferedAfterSixSecondsOfUninterruptedUse)
{
    struct Case {
        const char* name;
        // Whether Zoom records at the polls at 0, 3, 6… s.
        std::vector<bool> recording;
        std::optional<double> offeredAt;
    };
    // An offer needs the meeting in every poll for 6 s. After the gap at 6 s the count restarts at
    // 9 s, so the offer comes at 9 + 6 = 15 s. In the last case the sighting at 9 s is lost again
    // at 12 s.
    const std::vector<Case> cases{
        {"steady", {true, true, true, true}, 6},
        {"a gap at 6 s", {true, true, false, true, true, true, true}, 15},
        {"too short", {true, true, false, true, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        notifier.posts.clear();
        // Manual mode forgets all sightings and ask mode resumes detection, so each case starts as
        // if Zoom had never been seen.
        service->setMode(MeetingRecordingMode::manual);
        service->setMode(MeetingRecordingMode::ask);
        std::optional<double> offeredAt;
        for (std::size_t i = 0; i < c.recording.size(); ++i) {
            audio.setRecording(c.recording[i] ? QStringList{QStringLiteral("zoom")} : QStringList{});
            // The distance between `c` and the first case is its index, which works only because
            // the loop takes `c` by reference. Each case begins 1000 s after the one before it,
            // keeping the clock moving forward.
            pollAt(1000.0 * double(&c - cases.data()) + 3.0 * double(i));
            if (!notifier.posts.isEmpty() && !offeredAt)
                offeredAt = 3.0 * double(i);
        }
        EXPECT_EQ(offeredAt, c.offeredAt);
    }
}

TEST_F(MeetingDetectionServiceTest, NotNowHoldsUntilTheMeetingWasGoneNinetySeconds)
{
    pollRange(0, 6, {QStringLiteral("zoom")});
    ASSERT_EQ(offered(), QStringList{zoom});
    EXPECT_EQ(service->detected(), (DetectedMeeting{zoom, zoom, std::nullopt}));
    notifier.respond(zoom, MeetingNotifier::dismissAction);
    EXPECT_FALSE(service->detected());
    EXPECT_GE(notifier.withdrawals, 1);

    // Still in the meeting, then back 84 s after it was last seen: no new offer.
    pollRange(9, 30, {QStringLiteral("zoom")});
    pollRange(33, 111, {});
    pollRange(114, 130, {QStringLiteral("zoom")});
    EXPECT_EQ(offered().size(), 1);
    // Gone for 90 s: a new meeting, offered 6 s after it is back.
    pollRange(133, 219, {});
    // Zoom was last seen at 129 s, the final poll of the previous recording run. At 220 s it has
    // been away for 91 s and counts as new, which brings the next offer at 220 + 6 = 226 s.
    pollRange(220, 223, {QStringLiteral("zoom")});
    EXPECT_EQ(offered().size(), 1);
    pollAt(226);
    EXPECT_EQ(offered().size(), 2);
}

TEST_F(MeetingDetectionServiceTest, OnlyTheFirstOfMeetingsReadyTogetherIsOffered)
{
    pollRange(0, 6, {QStringLiteral("zoom"), QStringLiteral("slack")});
    // Zoom is listed first and both became ready at 6 s, so the choice does not follow the order
    // in which programs are reported.
    EXPECT_EQ(offered(), QStringList{slack});
    notifier.respond(slack, MeetingNotifier::dismissAction);
    pollRange(9, 60, {QStringLiteral("zoom"), QStringLiteral("slack")});
    // Zoom was ready but passed over, and it is not offered later while it stays in use.
    // Dismissing one offer must not bring up the next.
    EXPECT_EQ(offered(), QStringList{slack});
}

TEST_F(MeetingDetectionServiceTest, NoOfferWhileBusyAndABusyPollWithdraws)
{
    busy = true;
    pollRange(0, 12, {QStringLiteral("zoom")});
    EXPECT_TRUE(offered().isEmpty());
    // The sighting kept ageing: offered at the first poll that may.
    busy = false;
    // First seen at 0 s, Zoom is 15 s old here, so it needs no further 6 s once the user is free.
    pollAt(15);
    ASSERT_EQ(offered(), QStringList{zoom});
    // Earlier steps may already have withdrawn something, so only the increase is checked.
    const int withdrawn = notifier.withdrawals;
    busy = true;
    pollAt(18);
    EXPECT_FALSE(service->detected());
    EXPECT_GT(notifier.withdrawals, withdrawn);
}

TEST_F(MeetingDetectionServiceTest, ModeChangesWithdrawAndManualForgets)
{
    pollRange(0, 6, {QStringLiteral("zoom")});
    ASSERT_TRUE(service->detected());
    // Writing the same mode again still withdraws the offer.
    defaults.remove(MeetingRecordingModeStore::modeKey);
    // The key was removed just before, so finding "ask" again proves that setting an unchanged
    // mode still writes it.
    service->setMode(MeetingRecordingMode::ask);
    EXPECT_FALSE(service->detected());
    EXPECT_EQ(defaults.string(MeetingRecordingModeStore::modeKey), QStringLiteral("ask"));
    // The withdrawn offer does not return, because the sighting itself survived and is already
    // marked as handled.
    pollRange(9, 30, {QStringLiteral("zoom")});
    EXPECT_EQ(offered().size(), 1);

    // Manual polls nothing and forgets the sighting: back in ask, the meeting is new.
    service->setMode(MeetingRecordingMode::manual);
    const int reads = audio.reads;
    const int pollsBefore = polls;
    // Five polls, at 33, 36, 39, 42 and 45 s. None may read the audio source, yet each must reach
    // the poll callback.
    pollRange(33, 45, {QStringLiteral("zoom")});
    EXPECT_EQ(audio.reads, reads);
    // The end of linked recordings is still checked on every poll.
    EXPECT_EQ(polls, pollsBefore + 5);
    EXPECT_TRUE(service->session().firstSeen.empty());
    service->setMode(MeetingRecordingMode::ask);
    pollRange(48, 51, {QStringLiteral("zoom")});
    EXPECT_EQ(offered().size(), 1);
    // The new sighting began at 48 s, so the offer is due at 54 s.
    pollAt(54);
    EXPECT_EQ(offered().size(), 2);
}

TEST_F(MeetingDetectionServiceTest, AutomaticModeRecordsWithoutAnOffer)
{
    service->setMode(MeetingRecordingMode::automatic);
    windows.add(3, {QStringLiteral("zoom")}, QStringLiteral("zoom"), QStringLiteral("Design review meeting"));
    pollRange(0, 12, {QStringLiteral("zoom")});
    // Exactly one start, although the polls at 9 and 12 s still see the meeting. The test never
    // reports being busy, so the service itself must remember that it has started this one.
    EXPECT_EQ(started, (QList<DetectedMeeting>{{zoom, zoom, QStringLiteral("Design review meeting")}}));
    EXPECT_TRUE(notifier.posts.isEmpty());
    EXPECT_FALSE(service->detected());
}

TEST_F(MeetingDetectionServiceTest, ModeIsLoadedFromTheStoredOrTheLegacySetting)
{
    struct Case {
        QVariant mode;
        QVariant legacy;
        MeetingRecordingMode expected;
    };
    // A valid stored mode wins over the older setting. An unknown word falls back to that setting,
    // where only a real boolean false means manual; the text "NO" does not. With nothing usable in
    // either key the mode is ask. An invalid QVariant stands for a key that is not set.
    const Case cases[] = {
        {QStringLiteral("automatic"), false, MeetingRecordingMode::automatic},
        {QStringLiteral("manual"), QVariant(), MeetingRecordingMode::manual},
        {QStringLiteral("sometimes"), false, MeetingRecordingMode::manual},
        {QVariant(), false, MeetingRecordingMode::manual},
        {QVariant(), true, MeetingRecordingMode::ask},
        {QVariant(), QStringLiteral("NO"), MeetingRecordingMode::ask},
        {QVariant(qint64(2)), QVariant(), MeetingRecordingMode::ask},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode.toString().toStdString() + " / " + c.legacy.toString().toStdString());
        defaults.apply({{MeetingRecordingModeStore::modeKey, c.mode},
                        {MeetingRecordingModeStore::legacyEnabledKey, c.legacy}});
        // The mode is loaded when a service is built, so the settings have to be in place first.
        makeService();
        EXPECT_EQ(service->mode(), c.expected);
        // Loading writes nothing.
        EXPECT_EQ(defaults.object(MeetingRecordingModeStore::modeKey), c.mode);
    }
}

TEST_F(MeetingDetectionServiceTest, AnswersToTheOffer)
{
    pollRange(0, 6, {QStringLiteral("zoom")});
    ASSERT_TRUE(service->detected());
    // An answer to an older offer changes nothing.
    notifier.respond(slack, MeetingNotifier::recordAction);
    EXPECT_TRUE(service->detected());
    EXPECT_TRUE(started.isEmpty());
    // Clicking the notification itself brings up the banner.
    notifier.respond(zoom, MeetingNotifier::defaultAction);
    ASSERT_TRUE(service->banner());
    EXPECT_EQ(service->banner()->message(), QStringLiteral("Zoom is using your microphone."));
    notifier.respond(zoom, MeetingNotifier::recordAction);
    EXPECT_EQ(started, (QList<DetectedMeeting>{{zoom, zoom, std::nullopt}}));
    EXPECT_FALSE(service->detected());
    EXPECT_FALSE(service->banner());

    // Accepting once the meeting has stopped recording starts nothing.
    pollRange(9, 9, {});
    // Zoom was last seen at 6 s and is back after 94 s, beyond the 90 s limit. It is therefore a
    // new meeting and gets its own offer at 106 s.
    pollRange(100, 106, {QStringLiteral("zoom")});
    ASSERT_TRUE(service->detected());
    audio.setRecording({});
    // No poll has run since the recording stopped, so accepting has to look at the audio programs
    // again instead of relying on the last sighting. The offer is cleared even though nothing
    // starts.
    notifier.respond(zoom, MeetingNotifier::recordAction);
    EXPECT_EQ(started.size(), 1);
    EXPECT_FALSE(service->detected());
}

TEST_F(MeetingDetectionServiceTest, BannerWhenNotificationsCannotCarryTheOffer)
{
    // Posting fails in both rounds; the first also lacks permission. Either obstacle alone must
    // lead to the banner.
    for (const bool authorized : {false, true}) {
        SCOPED_TRACE(authorized ? "posting fails" : "no buttons");
        notifier.authorized = authorized;
        notifier.postSucceeds = false;
        // Both rounds use the same times, so the sighting and the dismissal of the first have to
        // be forgotten.
        service->setMode(MeetingRecordingMode::manual);
        service->setMode(MeetingRecordingMode::ask);
        pollRange(0, 6, {QStringLiteral("slack")});
        ASSERT_TRUE(service->banner());
        EXPECT_EQ(service->banner()->size(), MeetingDetectedBanner::panelSize);
        EXPECT_EQ(service->banner()->message(), QStringLiteral("Slack is using your microphone."));
        service->banner()->dismissButton()->click();
        EXPECT_FALSE(service->banner());
        EXPECT_FALSE(service->detected());
        EXPECT_TRUE(started.isEmpty());
    }
    service->setMode(MeetingRecordingMode::ask);
    // Setting ask again does not forget Slack; its absence of 94 s is what makes this a new
    // meeting.
    pollRange(100, 106, {QStringLiteral("slack")});
    ASSERT_TRUE(service->banner());
    service->banner()->startButton()->click();
    EXPECT_EQ(started, (QList<DetectedMeeting>{{slack, slack, std::nullopt}}));
    EXPECT_FALSE(service->banner());
}

TEST_F(MeetingDetectionServiceTest, OffersOvertakenWhilePreparedAreDropped)
{
    // An offer now takes two answers, first whether notifications can carry it and then whether it
    // was shown. Each call that answers pending work completes one step, because work queued
    // meanwhile waits for the next call.
    notifier.answerAtOnce = false;
    // Withdrawn while the server was asked what it can show: nothing is posted.
    pollRange(0, 6, {QStringLiteral("zoom")});
    service->dismissPrompt();
    notifier.answerPending();
    EXPECT_TRUE(notifier.posts.isEmpty());
    EXPECT_FALSE(service->banner());

    // Withdrawn while it was being posted: taken off the screen once it is there.
    pollRange(100, 106, {QStringLiteral("zoom")});
    notifier.answerPending();
    ASSERT_EQ(notifier.posts.size(), 1);
    const int withdrawn = notifier.withdrawals;
    service->dismissPrompt();
    notifier.answerPending();
    // One withdrawal comes from dismissing and one from the late answer of the post, which may
    // have put the notification on screen after the first.
    EXPECT_EQ(notifier.withdrawals, withdrawn + 2);
    EXPECT_FALSE(service->banner());
}

TEST_F(MeetingDetectionServiceTest, UnreadableSoundServerShowsTheDiagnostic)
{
    pollRange(0, 6, {QStringLiteral("zoom")});
    ASSERT_TRUE(service->detected());
    audio.processes.reset();
    pollAt(9);
    EXPECT_EQ(service->diagnostic(), MeetingDetectionService::unavailableDiagnostic);
    EXPECT_FALSE(service->detected());
    // An empty list is a valid answer, so a single readable poll is enough to clear the
    // diagnostic.
    pollRange(12, 12, {});
    EXPECT_EQ(service->diagnostic(), std::nullopt);
}

TEST_F(MeetingDetectionServiceTest, StartPollsOnceEveryInterval)
{
    service->start();
    // A second start must not add another timer, which would make the count of polls below exceed
    // three.
    service->start();
    EXPECT_EQ(notifier.posts.size(), 0);
    EXPECT_EQ(service->notificationStatus(), MeetingDetectionService::allowedStatus);
    audio.setRecording({QStringLiteral("zoom")});
    for (int i = 0; i < 3; ++i) {
        // The service takes the time from this member, so it has to be set before each firing.
        now = at(3.0 * i);
        ASSERT_TRUE(scheduler.fire(3000ms));
    }
    EXPECT_EQ(polls, 3);
    EXPECT_EQ(offered(), QStringList{zoom});
    notifier.authorized = false;
    service->requestNotificationAuthorization();
    EXPECT_EQ(notifier.confirmations, 1);
    // The confirmation itself succeeded, but the status follows the permission, which is asked for
    // again afterwards.
    EXPECT_EQ(service->notificationStatus(), QStringLiteral("Not enabled — in-app prompts remain available"));
}

// The settings section follows the mode, the notification status and the diagnostic.
TEST_F(MeetingDetectionServiceTest, SettingsSectionShowsWhatTheModeNeeds)
{
    // Set before the section is built, since its first status text already depends on it.
    notifier.authorized = false;
    MeetingDetectionSettings section(*service);
    section.show();
    EXPECT_EQ(section.notificationStatus()->text(), QStringLiteral("Not enabled — in-app prompts remain available"));
    EXPECT_EQ(section.requirement()->text(),
              QStringLiteral("Detects microphone use in Zoom, Teams, Webex, and Slack. Browser meetings also require "
                             "an X11 session and a visible meeting window title. Detection stays on this computer. "
                             "Linked recordings stop and transcribe after the meeting app has no audio activity for "
                             "90 seconds."));
    EXPECT_EQ(section.modePicker()->count(), 3);

    struct Case {
        int row;
        MeetingRecordingMode mode;
        QString description;
        bool automaticNote;
        bool notifications;
    };
    // The order makes each row a real change from the default ask mode, and it ends on ask, where
    // the notification button used below is visible.
    const Case cases[] = {
        {2, MeetingRecordingMode::automatic,
         QStringLiteral("Automatically record your microphone and meeting audio when a meeting is detected."), true,
         false},
        {0, MeetingRecordingMode::manual, QStringLiteral("Start recordings yourself from Meetings."), false, false},
        {1, MeetingRecordingMode::ask, QStringLiteral("Show a reminder so you can choose whether to record."), false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Emits the signal a user's choice would send. Emitting it does not move the picker's own
        // selection, so the text checked below proves that the section updated the picker from the
        // mode.
        section.modePicker()->activated(c.row);
        EXPECT_EQ(service->mode(), c.mode);
        EXPECT_EQ(defaults.string(MeetingRecordingModeStore::modeKey), rawValue(c.mode));
        EXPECT_EQ(section.modePicker()->currentText(), displayName(c.mode));
        EXPECT_EQ(section.modeDescription()->text(), c.description);
        // Asks whether the widget would be visible within the section, so the result does not
        // depend on the section's window being on screen.
        EXPECT_EQ(section.automaticNote()->isVisibleTo(&section), c.automaticNote);
        EXPECT_EQ(section.notificationsRow()->isVisibleTo(&section), c.notifications);
        EXPECT_TRUE(section.requirement()->isVisibleTo(&section));
        EXPECT_FALSE(section.diagnostic()->isVisibleTo(&section));
    }
    // The button shows a notification and looks again: a server that now shows buttons is
    // "Allowed"; with no server to show it, the status says so.
    notifier.authorized = true;
    section.enableNotificationsButton()->click();
    EXPECT_EQ(notifier.confirmations, 1);
    EXPECT_EQ(section.notificationStatus()->text(), QStringLiteral("Allowed"));
    // A failed confirmation has its own text, so it must take precedence over the plain "not
    // enabled" status that the missing permission would give.
    notifier.confirmSucceeds = false;
    notifier.authorized = false;
    section.enableNotificationsButton()->click();
    EXPECT_EQ(section.notificationStatus()->text(),
              QStringLiteral("No notification service answered — in-app prompts remain available"));

    // The last row left the mode at ask, so this poll does read the audio source and notices that
    // it has no answer.
    audio.processes.reset();
    pollAt(0);
    EXPECT_TRUE(section.diagnostic()->isVisibleTo(&section));
    EXPECT_EQ(section.diagnostic()->text(),
              QStringLiteral("Meeting detection is temporarily unavailable. You can still start a recording manually."));
    pollRange(3, 3, {});
    EXPECT_FALSE(section.diagnostic()->isVisibleTo(&section));
}

} // namespace
