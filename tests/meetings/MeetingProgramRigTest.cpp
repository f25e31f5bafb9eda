// The built program itself (its own main, with the order in which it wires its display watch,
// its session manager's client and its library's last writes) records a meeting on the rig and
// is ended each way a session's end reaches it: it is told to end (SIGTERM), its X server goes
// away (alone, or while the stop a SIGTERM began ends), or its session manager announces a logout (saving the session's state alone, as a
// desktop's session manager does) and then ends the session. Each time the meeting's entry is
// saved with its duration and both files.
#include "platform/audio/AudioFileReader.h"
#include "tests/audio/AudioFixtures.h"
#include "tests/meetings/MeetingProgram.h"
#include "tests/meetings/PrivateDisplay.h"
#include "tests/support/FakeSessionManager.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <thread>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;

double decodedSeconds(const QString& path)
{
    const auto samples = platform::AudioFileReader::decodeAll(path, 16000, 1);
    return samples ? double(samples->size()) / 16000 : 0.0;
}

class MeetingProgramRigTest : public test::XdgTest {
protected:
    // Speech into the microphone and into the system output, for the whole suite.
    static void SetUpTestSuite()
    {
        feeds = std::make_unique<test::MeetingSpeechFeeds>();
        feedsHeard = feeds->heard();
    }
    static void TearDownTestSuite()
    {
        feeds.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(feedsHeard) << "the rig never heard the speech feeds";
        ASSERT_EQ(atspi_init() >= 0, true);
    }

    static inline std::unique_ptr<test::MeetingSpeechFeeds> feeds;
    static inline bool feedsHeard = false;
};

TEST_F(MeetingProgramRigTest, EveryEndOfTheSessionSavesTheMeetingWithBothFiles)
{
    // What a session's end can reach the program through: a display of its own (the rig's
    // otherwise) and a session manager.
    struct Session {
        test::PrivateDisplay display;
        test::FakeSessionManager manager;
    };
    struct Ending {
        const char* name;
        // Ends the program, which has recorded a while.
        std::function<void(test::MeetingProgram& program, Session& session)> end;
    };
    const std::vector<Ending> endings{
        {"SIGTERM", [](test::MeetingProgram& program, Session&) { ::kill(pid_t(program.processId()), SIGTERM); }},
        {"the X server goes away", [](test::MeetingProgram&, Session& session) { session.display.end(); }},
        // The stop that the signal began may be finishing, or finished, when the display goes.
        {"SIGTERM, then the X server goes away 0.4 s later",
         [](test::MeetingProgram& program, Session& session) {
             ::kill(pid_t(program.processId()), SIGTERM);
             std::this_thread::sleep_for(400ms);
             session.display.end();
         }},
        {"a logout saving the session's state alone, then the session's end",
         [](test::MeetingProgram& program, Session& session) {
             const test::FakeSessionManager::Client& client = *session.manager.clients().last();
             session.manager.requestSave(true, test::FakeSessionManager::Save::state);
             ASSERT_TRUE(test::waitUntil([&] { return client.savesDone == 1; }, 30s)) << "the logout was never answered";
             // Saved when the logout was announced, before the session's end.
             const std::optional<LibraryEntry> announced = program.meeting();
             ASSERT_TRUE(announced);
             EXPECT_EQ(announced->status, LibraryEntry::Status::saved);
             EXPECT_EQ(program.process().state(), QProcess::Running);
             session.manager.endSession();
         }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        test::TempXdg home;
        Session session;
        ASSERT_FALSE(session.display.name().isEmpty()) << "the private X server did not start";
        ASSERT_TRUE(session.manager.isValid()) << "the session manager did not start";
        QProcessEnvironment environment = session.display.environment();
        environment.insert(QStringLiteral("SESSION_MANAGER"), QString::fromLatin1(session.manager.address()));
        test::MeetingProgram program(QStringLiteral(KESTRELINK_APP_BINARY), home.root(), environment);
        QString failure;
        ASSERT_TRUE(program.startMeeting(&failure)) << failure.toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return session.manager.registeredClients() == 1; }, 30s));
        test::spinEventLoop(2s);
        ending.end(program, session);
        if (testing::Test::HasFatalFailure())
            return;
        ASSERT_TRUE(test::waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, 30s))
            << program.output().toStdString();

        const std::optional<LibraryEntry> entry = program.meeting();
        ASSERT_TRUE(entry) << program.output().toStdString();
        EXPECT_EQ(entry->status, LibraryEntry::Status::saved) << program.output().toStdString();
        EXPECT_FALSE(entry->error);
        EXPECT_EQ(entry->audioFiles, (QStringList{QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")}))
            << program.output().toStdString();
        EXPECT_GT(entry->duration, 2.0);
        const QDir folder(program.folderOf(*entry));
        EXPECT_NEAR(decodedSeconds(folder.filePath(QStringLiteral("microphone.m4a"))), entry->duration, 0.5);
        EXPECT_NEAR(decodedSeconds(folder.filePath(QStringLiteral("system.caf"))), entry->duration, 0.5);
    }
}

// A logout while nothing of the run is left unwritten is answered without writing the
// library's index, which for a large library takes a second the desktop waits through; one
// right after a change is answered once the index holds it.
TEST_F(MeetingProgramRigTest, ALogoutWritesTheLibraryIndexOnlyWhenSomethingIsUnwritten)
{
    struct Case {
        const char* name;
        // Typed into the title of the meeting the window shows, right before the logout.
        QString typed;
    };
    const Case cases[] = {{"nothing changed", QString()}, {"a title typed just before", QStringLiteral(" notes")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempXdg home;
        LibraryEntry meeting;
        meeting.id = QUuid::createUuid();
        meeting.kind = LibraryEntry::Kind::meeting;
        meeting.title = QStringLiteral("Weekly sync");
        meeting.transcript = QStringLiteral("the numbers for this quarter look good");
        meeting.date = 780000000;
        LibraryEntry dictation;
        dictation.id = QUuid::createUuid();
        dictation.transcript = QStringLiteral("a dictation from before");
        dictation.date = meeting.date - 3600;
        {
            // The newest is listed first, and shown when the window opens.
            LibraryStore store(LibraryStore::defaultDirectory());
            ASSERT_TRUE(store.upsert(dictation));
            ASSERT_TRUE(store.upsert(meeting));
        }
        const QString index = QDir(LibraryStore::defaultDirectory()).filePath(QStringLiteral("library.json"));
        // Every write of the index puts a new file in its place.
        const auto writtenFile = [&] {
            struct stat info {};
            if (::stat(QFile::encodeName(index).constData(), &info) != 0)
                return std::pair<ino_t, int64_t>(0, 0);
            return std::pair<ino_t, int64_t>(info.st_ino, int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec);
        };
        const auto beforeRun = writtenFile();
        ASSERT_NE(beforeRun.first, ino_t(0));

        test::FakeSessionManager manager;
        ASSERT_TRUE(manager.isValid()) << "the session manager did not start";
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SESSION_MANAGER"), QString::fromLatin1(manager.address()));
        test::MeetingProgram program(QStringLiteral(KESTRELINK_APP_BINARY), home.root(), environment);
        QString failure;
        ASSERT_TRUE(program.openLibrary(&failure)) << failure.toStdString();
        ASSERT_TRUE(test::waitUntil([&] { return manager.registeredClients() == 1; }, 30s));
        test::spinEventLoop(1s);
        if (!c.typed.isEmpty())
            ASSERT_TRUE(program.typeIntoTitle(c.typed, &failure)) << failure.toStdString();
        else
            ASSERT_EQ(writtenFile(), beforeRun) << "the index was written while the program only showed it";

        const test::FakeSessionManager::Client& client = *manager.clients().last();
        manager.requestSave(true, test::FakeSessionManager::Save::state);
        ASSERT_TRUE(test::waitUntil([&] { return client.savesDone == 1; }, 30s)) << "the logout was never answered";
        const auto answered = writtenFile();
        QFile indexFile(index);
        ASSERT_TRUE(indexFile.open(QIODevice::ReadOnly));
        const auto listed = LibraryEntry::listFromJson(indexFile.readAll());
        ASSERT_TRUE(listed);
        ASSERT_EQ(listed->size(), 2);
        EXPECT_EQ(listed->first().title, meeting.title + c.typed) << "the index holds what the run changed";
        if (c.typed.isEmpty())
            EXPECT_EQ(answered, beforeRun) << "the logout wrote an index that held everything already";

        manager.endSession();
        ASSERT_TRUE(test::waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, 30s))
            << program.output().toStdString();
        EXPECT_EQ(writtenFile(), answered) << "the end of the session wrote the index again";
    }
}

} // namespace
} // namespace kestrelink
