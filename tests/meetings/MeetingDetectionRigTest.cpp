#include "app/meetings/DesktopMeetingNotifier.h"
#include "app/meetings/MeetingCoordinator.h"
#include "app/meetings/MeetingDetectedBanner.h"
#include "app/meetings/MeetingDetectionService.h"
#include "core/library/LibraryStore.h"
#include "core/meetings/MeetingProbes.h"
#include "core/settings/UserDefaults.h"
#include "platform/audio/PulseAudioProcessList.h"
#include "platform/audio/PulseMeetingRecorder.h"
#include "platform/frontapp/X11WindowList.h"
#include "tests/meetings/FakeNotificationServer.h"
#include "tests/support/TestHelpers.h"
#include "tests/library/LibraryFixtures.h"

#include <QAbstractButton>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrelink;
using namespace std::chrono_literals;

namespace {

// In the expected meetings below the same string serves as the meeting's identifier and as its
// display name. The Firefox case shows that the two can differ.
const QString zoom = QStringLiteral("Zoom");
const QString slack = QStringLiteral("Slack");

// A program of the rig that stands in for a meeting application: a copy of the helper under
// the application's executable name, recording, playing and showing a window as asked.
class MeetingApp {
public:
    // Blocks until the helper has printed "ready", so a test can query the sound server straight
    // after. If the copy, the start or the "ready" line fails, the object still exists and
    // isReady() stays false.
    MeetingApp(const QString& folder, const QString& name, const QStringList& arguments)
    {
        const QString binary = QDir(folder).filePath(name);
        // A second launch under the same name reuses the copy already in the folder, because
        // QFile::copy refuses to overwrite an existing file.
        if (!QFile::exists(binary) && !QFile::copy(QStringLiteral(MEETING_APP_HELPER), binary))
            return;
        QFile::setPermissions(binary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Only standard error goes through to the test's log. Standard output stays captured, as
        // waitFor() reads the helper's replies from it.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(binary, arguments);
        m_ready = m_process.waitForStarted(10000) && waitFor("ready");
    }
    ~MeetingApp() { quit(); }

    bool isReady() const { return m_ready; }
    // QProcess reports 0 once the program has ended, so take the id while it runs if it is needed
    // after quit().
    qint64 processId() const { return m_process.processId(); }
    // Pauses or resumes every stream of the program.
    bool cork(bool corked)
    {
        // Waiting for the helper's reply keeps the caller from asking the probes before the
        // command has been handled. False means that no reply came in time.
        m_process.write(corked ? "cork\n" : "uncork\n");
        return waitFor(corked ? "corked" : "uncorked");
    }
    void quit()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        // End of input is what asks the helper to leave. It gets 10 seconds before it is killed,
        // and the last wait collects a killed process. The destructor comes here too, and the
        // state check above makes a second call harmless.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(10000);
    }

private:
    bool waitFor(const QByteArray& line)
    {
        return test::waitUntil(
            [&] {
                // Output is collected across calls because a line may arrive in pieces, or
                // together with the next one.
                m_output += m_process.readAllStandardOutput();
                const QByteArray wanted = line + '\n';
                const qsizetype at = m_output.indexOf(wanted);
                // Drops everything up to and including the line found, so that an old reply cannot
                // satisfy a later wait. With "ready\ncorked\n" collected, waiting for "ready"
                // leaves "corked\n".
                if (at >= 0)
                    m_output.remove(0, at + wanted.size());
                return at >= 0;
            },
            20s);
    }

    QProcess m_process;
    QByteArray m_output;
    bool m_ready = false;
};

// Base for the tests that need running programs. The programs are local to each test, so they have
// quit before the folder with their binaries is removed with the fixture.
class MeetingDetectionRigTest : public test::XdgTest {
protected:
    std::unique_ptr<MeetingApp> launch(const QString& name, const QStringList& arguments)
    {
        auto app = std::make_unique<MeetingApp>(bin.path(), name, arguments);
        // An expectation and not an assertion, since gtest's ASSERT macros work only in functions
        // returning void. The test goes on with a program that is not ready and fails at its later
        // checks.
        EXPECT_TRUE(app->isReady()) << "the helper " << name.toStdString() << " did not start";
        return app;
    }
    // The meetings of the probes once `condition` holds of them (the window manager lists a
    // new window a moment after it is mapped).
    std::vector<DetectedMeeting> meetingsOnce(const std::function<bool(const std::vector<DetectedMeeting>&)>& condition)
    {
        // Declared outside the wait so that the last reading is returned even when the condition
        // never held. The caller's comparison then shows what was found instead.
        std::vector<DetectedMeeting> meetings;
        test::waitUntil(
            [&] {
                // A list that cannot be read counts as empty here. A test that must tell the two
                // apart asks the probes directly.
                meetings = probes.meetingAudioProcesses().value_or(std::vector<DetectedMeeting>{});
                return condition(meetings);
            },
            10s);
        return meetings;
    }

    QTemporaryDir bin;
    platform::PulseAudioProcessList audio;
    platform::X11WindowList windows;
    // Built from the two lists above, so it has to be declared after them.
    MeetingProbes probes{audio, &windows};
};

// ---------------------------------------------------------------------------------------------
// The sound server's programs.

TEST_F(MeetingDetectionRigTest, ProgramsRecordingUnderAMeetingAppsNameAreMeetings)
{
    auto meetingApp = launch(QStringLiteral("zoom"), {QStringLiteral("--record")});
    auto corked = launch(QStringLiteral("slack"), {QStringLiteral("--record"), QStringLiteral("--corked")});
    auto player = launch(QStringLiteral("teams"), {QStringLiteral("--play")});
    // This one does record, but its name belongs to no meeting application, so it must be left out
    // as well.
    auto other = launch(QStringLiteral("arecord"), {QStringLiteral("--record")});

    // Zoom records; the paused Slack and the Teams that only plays are no meetings.
    const auto meetings = probes.meetingAudioProcesses();
    ASSERT_TRUE(meetings);
    // The third field is the meeting's title, and it is empty because the program was started
    // without a window.
    EXPECT_EQ(*meetings, (std::vector<DetectedMeeting>{{zoom, zoom, std::nullopt}}));
    EXPECT_EQ(probes.currentDetectedMeeting(), (DetectedMeeting{zoom, zoom, std::nullopt}));

    // Two meetings at once: no single current one.
    ASSERT_TRUE(corked->cork(false));
    EXPECT_EQ(probes.meetingAudioProcesses()->size(), 2u);
    EXPECT_EQ(probes.currentDetectedMeeting(), std::nullopt);
}

TEST_F(MeetingDetectionRigTest, ActivityFollowsTheProgramsStreams)
{
    // Activity is asked for one application by its display name, and unlike detection it also
    // counts playing: Teams is active below without recording anything. An application that is not
    // running gives false, which is distinct from the empty answer for an unreadable list.
    auto meetingApp = launch(QStringLiteral("zoom"), {QStringLiteral("--record"), QStringLiteral("--play")});
    auto player = launch(QStringLiteral("teams-for-linux"), {QStringLiteral("--play")});
    EXPECT_EQ(probes.meetingAudioActivity(zoom), true);
    // The program runs as teams-for-linux but is asked for as Microsoft Teams, so the executable
    // name has to be mapped to the display name.
    EXPECT_EQ(probes.meetingAudioActivity(QStringLiteral("Microsoft Teams")), true);
    EXPECT_EQ(probes.meetingAudioActivity(slack), false);

    ASSERT_TRUE(meetingApp->cork(true));
    EXPECT_EQ(probes.meetingAudioActivity(zoom), false);
    ASSERT_TRUE(meetingApp->cork(false));
    EXPECT_EQ(probes.meetingAudioActivity(zoom), true);
    meetingApp->quit();
    // The process is gone when quit() returns, but the answer is polled, as the sound server may
    // take a moment to drop its streams.
    EXPECT_TRUE(test::waitUntil([&] { return probes.meetingAudioActivity(zoom) == false; }, 30s));
}

TEST_F(MeetingDetectionRigTest, NoSoundServerIsAnUnreadableList)
{
    platform::PulseAudioProcessList::Options options;
    // A path inside the test's own directory at which nothing listens, so the connection fails
    // whatever server the session has.
    options.server = QDir(xdg.root()).filePath(QStringLiteral("no-such-server"));
    platform::PulseAudioProcessList unreachable(options);
    // The probes also accept having no window list. The audio list alone decides both answers
    // here.
    MeetingProbes unreadable(unreachable, nullptr);
    // Empty means unknown. An empty list or false would claim that no meeting is going on, which
    // nobody could tell without the server.
    EXPECT_EQ(unreadable.meetingAudioProcesses(), std::nullopt);
    EXPECT_EQ(unreadable.meetingAudioActivity(zoom), std::nullopt);
    // The session's server answers the same list again, over the connection it keeps.
    auto meetingApp = launch(QStringLiteral("zoom"), {QStringLiteral("--record")});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(probes.meetingAudioProcesses()->size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Window titles.

TEST_F(MeetingDetectionRigTest, WindowTitlesNameTheMeeting)
{
    // An empty meeting means that the program must not be detected at all, even though it records.
    struct Case {
        QString program;
        QString title;
        std::optional<DetectedMeeting> meeting;
    };
    // The cases differ in what the title decides. Zoom is a meeting whatever its window says, and
    // the generic "Zoom Meeting" is dropped as carrying no name. Firefox is a meeting only when
    // its title looks like one, so the inbox gives none.
    const Case cases[] = {
        {QStringLiteral("zoom"), QStringLiteral("Weekly planning meeting"),
         DetectedMeeting{zoom, zoom, QStringLiteral("Weekly planning meeting")}},
        {QStringLiteral("zoom"), QStringLiteral("Zoom Meeting"), DetectedMeeting{zoom, zoom, std::nullopt}},
        // A browser is named as the desktop names it, and its meeting by its window.
        {QStringLiteral("firefox"), QStringLiteral("Meet – abc-defg-hij"),
         DetectedMeeting{QStringLiteral("org.mozilla.firefox"), QStringLiteral("firefox"),
                         QStringLiteral("Meet – abc-defg-hij")}},
        {QStringLiteral("firefox"), QStringLiteral("Inbox – Mail"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        auto app = launch(c.program, {QStringLiteral("--record"), QStringLiteral("--window"), c.title});
        // Kept in a variable because listed() is called again after quit(), when the process no
        // longer reports its id.
        const qint64 processId = app->processId();
        const auto listed = [&] {
            const std::vector<DesktopWindow> list = windows.windows();
            return std::any_of(list.begin(), list.end(),
                               [&](const DesktopWindow& w) { return w.processId == processId; });
        };
        // Until the window manager lists the window, a Zoom meeting has no title yet.
        const auto meetings = meetingsOnce([&](const std::vector<DetectedMeeting>&) { return listed(); });
        // Compares the whole list, so a further meeting found by mistake fails the case too.
        EXPECT_EQ(meetings, c.meeting ? std::vector<DetectedMeeting>{*c.meeting} : std::vector<DetectedMeeting>{});
        app->quit();
        // The next case must not find this window.
        ASSERT_TRUE(test::waitUntil([&] { return !listed(); }, 10s));
    }
}

// A window that closes between the list and the read of its title is skipped, not an error.
TEST_F(MeetingDetectionRigTest, VanishedWindowHasNoTitle)
{
    // Started without --record: this test is about the window list alone.
    auto app = launch(QStringLiteral("zoom"), {QStringLiteral("--window"), QStringLiteral("Retro meeting")});
    const qint64 processId = app->processId();
    // Holds a copy of the entry, so the window can still be asked for its title after it has
    // closed.
    std::optional<DesktopWindow> window;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            for (const DesktopWindow& w : windows.windows()) {
                if (w.processId == processId)
                    window = w;
            }
            return window.has_value();
        },
        10s));
    EXPECT_EQ(window->identities.first(), QStringLiteral("zoom"));
    EXPECT_EQ(windows.title(window->window), QStringLiteral("Retro meeting"));
    app->quit();
    // The window list answers a closed window with an empty string, and the probes pass that on as
    // no title at all.
    EXPECT_EQ(windows.title(window->window), QString());
    EXPECT_EQ(probes.meetingWindowTitle(zoom), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Offers as desktop notifications.

class MeetingNotificationsRigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp makes gtest skip the test body, so no test runs without a
        // bus or against a foreign server.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
        // No other server may answer for these tests.
        ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications")));
    }
    // Turns the notifier's callback into a return value by waiting for it. A missing answer fails
    // the test and then counts as not authorized.
    bool authorized()
    {
        std::optional<bool> answer;
        notifier.checkAuthorization([&](bool value) { answer = value; });
        EXPECT_TRUE(test::waitUntil([&] { return answer.has_value(); }, 10s));
        return answer.value_or(false);
    }
    // Returns the optional itself, so that a callback that never came stays distinct from one that
    // said false. post() does the same.
    std::optional<bool> confirm()
    {
        std::optional<bool> shown;
        notifier.confirm([&](bool value) { shown = value; });
        EXPECT_TRUE(test::waitUntil([&] { return shown.has_value(); }, 10s));
        return shown;
    }
    std::optional<bool> post(const DetectedMeeting& meeting)
    {
        std::optional<bool> posted;
        notifier.post(meeting, [&](bool value) { posted = value; });
        EXPECT_TRUE(test::waitUntil([&] { return posted.has_value(); }, 10s));
        return posted;
    }

    DesktopMeetingNotifier notifier;
};

// Walks from no server, through one without buttons, to a full one, asking the same notifier each
// time. Its answer must therefore follow the server present at that moment and not an earlier
// result.
TEST_F(MeetingNotificationsRigTest, OffersNeedAServerWithButtons)
{
    EXPECT_FALSE(authorized());
    EXPECT_EQ(confirm(), false) << "no server to show the confirmation";
    {
        // Announces capabilities, but not the one for actions, without which an offer could not be
        // answered. The block ends its life so that the next server can take the bus name.
        test::FakeNotificationServer server({QStringLiteral("body"), QStringLiteral("persistence")});
        ASSERT_TRUE(server.isRegistered());
        EXPECT_FALSE(authorized());
    }
    test::FakeNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    EXPECT_TRUE(authorized());
    // Turning notifications on shows one without buttons, which is no offer.
    EXPECT_EQ(confirm(), true);
    ASSERT_EQ(server.notifications.size(), 1);
    EXPECT_EQ(server.notifications.first().summary, QStringLiteral("Meeting notifications are on"));
    EXPECT_TRUE(server.notifications.first().actions.isEmpty());
    // Zero stands for no offer shown. The confirmation is on the screen, yet it must not be
    // tracked, or withdrawing an offer would close it.
    EXPECT_EQ(notifier.shownNotification(), 0u);
    // A refused notification has to be reported as not posted and must leave no id behind.
    server.failNotify = true;
    EXPECT_EQ(post({zoom, zoom, std::nullopt}), false);
    EXPECT_EQ(notifier.shownNotification(), 0u);
}

TEST_F(MeetingNotificationsRigTest, TheOfferAndItsAnswers)
{
    test::FakeNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    QList<std::pair<QString, QString>> answers;
    QObject::connect(&notifier, &MeetingNotifier::responded,
                     [&](const QString& meeting, const QString& action) { answers.append({meeting, action}); });

    // The name carries markup on purpose: it must reach the summary unchanged, and the body must
    // not contain it. The window title is passed along but appears in neither text.
    ASSERT_EQ(post({zoom, QStringLiteral("Zoom <b>Beta</b>"), QStringLiteral("Weekly planning meeting")}), true);
    ASSERT_EQ(server.notifications.size(), 1);
    // A copy, because the server's list grows with the later posts.
    const auto offer = server.notifications.first();
    EXPECT_EQ(offer.summary, QStringLiteral("Meeting detected in Zoom <b>Beta</b>"));
    EXPECT_EQ(offer.body, QStringLiteral("Ready to take notes? Start recording your microphone and meeting audio."));
    // Actions travel as one flat list of keys and labels in turn. "default" is the click on the
    // notification itself, so its label is empty.
    EXPECT_EQ(offer.actions, (QStringList{QStringLiteral("default"), QString(), QStringLiteral("record-meeting"),
                                          QStringLiteral("Start recording"), QStringLiteral("dismiss-meeting"),
                                          QStringLiteral("Not now")}));
    EXPECT_TRUE(offer.hints.contains(QStringLiteral("sound-name")));
    EXPECT_EQ(notifier.shownNotification(), offer.id);

    // Another program's notification is not an answer; the offer's buttons are.
    server.invoke(offer.id + 40, QStringLiteral("record-meeting"));
    server.invoke(offer.id, QStringLiteral("record-meeting"));
    ASSERT_TRUE(test::waitUntil([&] { return !answers.isEmpty(); }, 10s));
    // The first answer has arrived, and the extra time lets a wrong second one show up. Only then
    // does the comparison with a single entry prove that the foreign id was ignored.
    test::spinEventLoop(100ms);
    // The answer names the meeting by its identifier, zoom, and not by the display name with the
    // markup.
    EXPECT_EQ(answers, (QList<std::pair<QString, QString>>{{zoom, QStringLiteral("record-meeting")}}));
    // The server closed it: nothing is left to withdraw, and a late click counts no more.
    EXPECT_EQ(notifier.shownNotification(), 0u);
    server.invoke(offer.id, QStringLiteral("dismiss-meeting"));
    test::spinEventLoop(100ms);
    EXPECT_EQ(answers.size(), 1);

    // A new offer replaces the one shown; withdrawing closes it.
    ASSERT_EQ(post({slack, slack, std::nullopt}), true);
    // Read before the next post, which puts the new offer's id in its place.
    const uint first = notifier.shownNotification();
    ASSERT_EQ(post({zoom, zoom, std::nullopt}), true);
    EXPECT_EQ(server.notifications.last().replacesId, first);
    notifier.withdraw();
    // Closing goes over the bus, so it is awaited. The click that follows comes after the
    // withdrawal and must add no answer.
    ASSERT_TRUE(test::waitUntil([&] { return server.closed.contains(server.notifications.last().id); }, 10s));
    server.invoke(server.notifications.last().id, QStringLiteral("record-meeting"));
    test::spinEventLoop(100ms);
    EXPECT_EQ(answers.size(), 1);
}

// An offer that closes without an answer is not left pending unseen: dismissed by the user it
// is "Not now"; expired, or closed by the server, it comes back as the banner does when the
// notification is clicked.
TEST_F(MeetingNotificationsRigTest, AnOfferClosedUnansweredIsAnsweredByHowItClosed)
{
    test::FakeNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    QList<std::pair<QString, QString>> answers;
    QObject::connect(&notifier, &MeetingNotifier::responded,
                     [&](const QString& meeting, const QString& action) { answers.append({meeting, action}); });
    struct Case {
        uint reason;
        QString action;
    };
    for (const Case& c : {Case{1, QStringLiteral("default")}, Case{2, QStringLiteral("dismiss-meeting")},
                          Case{4, QStringLiteral("default")}}) {
        SCOPED_TRACE(c.reason);
        // The list and the notifier are shared by the cases, so each must start without the
        // previous answer. That the next post succeeds also shows that a closed offer does not
        // block a new one.
        answers.clear();
        ASSERT_EQ(post({zoom, zoom, std::nullopt}), true);
        const uint id = notifier.shownNotification();
        // The same close reason for an id that is not the offer's must give no answer. If it did,
        // the list below would hold two entries.
        server.end(id + 40, c.reason);
        server.end(id, c.reason);
        ASSERT_TRUE(test::waitUntil([&] { return !answers.isEmpty(); }, 10s));
        test::spinEventLoop(100ms);
        EXPECT_EQ(answers, (QList<std::pair<QString, QString>>{{zoom, c.action}}));
        EXPECT_EQ(notifier.shownNotification(), 0u);
    }
}

// ---------------------------------------------------------------------------------------------
// Detection end to end: a program recording under Zoom's name, the real probes, the
// notification server or the banner, and the coordinator's linked recording.

class MeetingDetectionFlowTest : public MeetingDetectionRigTest {
protected:
    // Shortens the waits so that a whole meeting fits into a test. The values depend on each other
    // and on the pauses in the tests: change one and check the others.
    MeetingDetectionFlowTest()
    {
        MeetingProbes::Options probeOptions;
        probeOptions.endRules.silence = 1500ms;
        // Separate probes over the fixture's lists, because those of the base class were built
        // without the shorter silence.
        flowProbes = std::make_unique<MeetingProbes>(audio, &windows, probeOptions);
        MeetingDetectionService::Options options;
        options.pollInterval = 100ms;
        // At one poll every 100 ms, a meeting has to be seen over about six polls before it is
        // offered.
        options.session.seenBeforeOffer = 600ms;
        options.session.forgetAfter = 3s;
        service = std::make_unique<MeetingDetectionService>(defaults, *flowProbes, notifier, options);
        // As the shell wires them.
        service->setIsBusy([this] { return coordinator.recordingID() || coordinator.isStarting(); });
        service->setOnStart([this](const QVariant& meeting) { coordinator.start(true, meeting, {}); });
        // The end of a meeting is checked on the service's own poll, so the service has to keep
        // running while a recording goes on.
        service->setOnPoll([this] { coordinator.checkMeetingEnd(); });
        // The coordinator gets the same probes as the service, so the 1.5 seconds of silence apply
        // to its check.
        coordinator.setProbes(flowProbes.get());
    }

    // Waits for the recording linked to Zoom, then for its end once the program goes quiet.
    void expectLinkedRecordingEndsWhenQuiet(MeetingApp& app)
    {
        // These assertions leave only this helper when they fail, and the calling test goes on to
        // its next line. The coordinator's error is printed in case the recording never started.
        ASSERT_TRUE(test::waitUntil([&] { return coordinator.recordingID().has_value(); }, 20s))
            << coordinator.error().value_or(QString()).toStdString();
        EXPECT_EQ(coordinator.meetingSourceID(), zoom);
        // Copied now, because the coordinator has no id left once the recording ends, and the
        // library entry is looked up by it.
        const QUuid id = *coordinator.recordingID();
        // Still in the meeting: the recording goes on.
        test::spinEventLoop(2s);
        // The two seconds just passed exceed the 1.5 seconds of silence, so a coordinator that
        // took the active program for a quiet one would have stopped by now. They also account for
        // the duration of more than 2.0 expected at the end.
        ASSERT_EQ(coordinator.recordingID(), id);
        // Pausing the streams stands for the meeting going quiet. The program itself keeps
        // running, so the end must come from the silence and not from its exit.
        ASSERT_TRUE(app.cork(true));
        ASSERT_TRUE(test::waitUntil([&] { return !coordinator.recordingID(); }, 20s));
        const LibraryEntry entry = test::entryOf(store, id).value_or(LibraryEntry{});
        EXPECT_NE(entry.status, LibraryEntry::Status::failed);
        EXPECT_GT(entry.duration, 2.0);
    }

    // Declared before the defaults, which are given its path when they are constructed.
    QTemporaryDir defaultsDir;
    UserDefaults defaults{QStringLiteral("detection"), defaultsDir.path()};
    DesktopMeetingNotifier notifier;
    LibraryStore store{LibraryStore::defaultDirectory()};
    MeetingCoordinator coordinator{store, std::make_unique<platform::PulseMeetingRecorder>()};
    std::unique_ptr<MeetingProbes> flowProbes;
    // Declared last and so destroyed first, since its callbacks reach into the coordinator.
    std::unique_ptr<MeetingDetectionService> service;
};

TEST_F(MeetingDetectionFlowTest, AcceptedNotificationRecordsUntilTheMeetingGoesQuiet)
{
    // The server has to be on the bus before the service makes its offer, otherwise the banner
    // would appear instead.
    test::FakeNotificationServer server;
    ASSERT_TRUE(server.isRegistered());
    service->setMode(MeetingRecordingMode::ask);
    service->start();
    auto app = launch(QStringLiteral("zoom"), {QStringLiteral("--record"), QStringLiteral("--play")});
    ASSERT_TRUE(test::waitUntil([&] { return !server.notifications.isEmpty(); }, 20s));
    EXPECT_EQ(server.notifications.first().summary, QStringLiteral("Meeting detected in Zoom"));
    EXPECT_FALSE(service->banner());
    server.invoke(server.notifications.first().id, QStringLiteral("record-meeting"));
    expectLinkedRecordingEndsWhenQuiet(*app);
    // Still the one offer: neither the running recording nor its end brought up another.
    EXPECT_EQ(server.notifications.size(), 1);
}

// No notification server is created here, and that absence alone leads the service to the banner.
TEST_F(MeetingDetectionFlowTest, WithoutANotificationServerTheBannerOffers)
{
    service->setMode(MeetingRecordingMode::ask);
    service->start();
    auto app = launch(QStringLiteral("zoom"), {QStringLiteral("--record")});
    ASSERT_TRUE(test::waitUntil([&] { return service->banner() && service->banner()->isVisible(); }, 20s));
    MeetingDetectedBanner* banner = service->banner();
    EXPECT_EQ(banner->message(), QStringLiteral("Zoom is using your microphone."));
    // The banner must appear without taking the focus from the window the user is working in.
    EXPECT_FALSE(banner->isActiveWindow());
    // 20 pixels in from the work area's right and top.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the left edge plus the width minus one, hence 19 and not 20. For a work
    // area 1920 wide starting at 0, right() is 1919 and the banner starts at 1919 - 19 - 360 =
    // 1540. It covers 360 pixels up to 1900, which leaves 20 free.
    EXPECT_EQ(banner->geometry(), QRect(area.right() - 19 - 360, area.top() + 20, 360, 150));

    // "Not now" holds while the meeting goes on.
    banner->dismissButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return !service->banner(); }, 30s));
    // Longer than the 600 ms after which a meeting is offered, so a dismissal that had been
    // forgotten would show as a new banner.
    test::spinEventLoop(1s);
    EXPECT_FALSE(service->banner());
    EXPECT_FALSE(coordinator.recordingID());

    // Gone for longer than the session forgets, then back: offered again, and accepted.
    app->quit();
    // Half a second more than the 3 seconds of forgetAfter. With a shorter pause the program would
    // return as the same meeting, still dismissed.
    test::spinEventLoop(3500ms);
    app = launch(QStringLiteral("zoom"), {QStringLiteral("--record")});
    ASSERT_TRUE(test::waitUntil([&] { return service->banner() && service->banner()->isVisible(); }, 20s));
    service->banner()->startButton()->click();
    expectLinkedRecordingEndsWhenQuiet(*app);
}

// Nothing is clicked and no notification server exists, so only the mode can have started the
// recording the helper waits for.
TEST_F(MeetingDetectionFlowTest, AutomaticModeRecordsTheMeetingAtOnce)
{
    service->setMode(MeetingRecordingMode::automatic);
    service->start();
    auto app = launch(QStringLiteral("zoom"), {QStringLiteral("--record")});
    expectLinkedRecordingEndsWhenQuiet(*app);
    // Checked after the recording has ended: automatic mode must leave neither a banner nor a
    // detected meeting waiting for an answer.
    EXPECT_FALSE(service->banner());
    EXPECT_FALSE(service->detected());
}

} // namespace
