#include "platform/session/XsmpSessionClient.h"
#include "tests/support/FakeSessionManager.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <X11/SM/SMlib.h>


using namespace kestrelink;
using namespace std::chrono_literals;
using platform::XsmpSessionClient;

namespace {

// What the program heard from its session manager.
struct Heard {
    QList<bool> saves;
    std::function<void()> answer;
    int ends = 0;
};

std::unique_ptr<XsmpSessionClient> clientOf(const QByteArray& address, Heard& heard)
{
    return std::make_unique<XsmpSessionClient>(
        address, XsmpSessionClient::Handlers{.save = [&heard](bool logout, std::function<void()> done) {
                                                 heard.saves.append(logout);
                                                 heard.answer = std::move(done);
                                             },
                                             .end = [&heard] { ++heard.ends; }});
}

// The program registers with the session manager as a client that is never restarted by it
// (it starts from its autostart entry), and tells a logout from a save of the session; the
// session manager hears that the program is ready only once the program says so.
TEST(SessionManagerTest, ALogoutIsToldFromASaveOfTheSessionAndAnsweredWhenDone)
{
    test::FakeSessionManager manager;
    ASSERT_TRUE(manager.isValid());
    Heard heard;
    const auto client = clientOf(manager.address(), heard);
    ASSERT_TRUE(test::waitUntil([&] { return client->isConnected() && manager.registeredClients() == 1; }, 30s));
    const test::FakeSessionManager::Client& registered = *manager.clients().first();
    ASSERT_TRUE(test::waitUntil([&] { return registered.properties.count(SmRestartStyleHint) == 1; }, 30s));
    const QByteArray program = QCoreApplication::applicationFilePath().toLocal8Bit();
    EXPECT_EQ(registered.properties.at(SmProgram), QList<QByteArray>{program});
    EXPECT_EQ(registered.properties.at(SmRestartCommand), QList<QByteArray>{program});
    EXPECT_EQ(registered.properties.at(SmCloneCommand), QList<QByteArray>{program});
    EXPECT_EQ(registered.properties.count(SmUserID), 1u);
    EXPECT_EQ(registered.properties.at(SmRestartStyleHint), QList<QByteArray>{QByteArray(1, char(SmRestartNever))});

    struct Case {
        const char* name;
        bool logout;
    };
    int answered = 0;
    for (const Case& c : {Case{"a save of the session", false}, Case{"a logout", true}, Case{"another save", false}}) {
        SCOPED_TRACE(c.name);
        const qsizetype before = heard.saves.size();
        manager.requestSave(c.logout);
        ASSERT_TRUE(test::waitUntil([&] { return heard.saves.size() == before + 1; }, 30s));
        EXPECT_EQ(heard.saves.last(), c.logout);
        test::spinEventLoop(100ms);
        EXPECT_EQ(registered.savesDone, answered) << "the session manager heard of a save not yet done";
        heard.answer();
        heard.answer(); // a second answer sends nothing more
        ++answered;
        ASSERT_TRUE(test::waitUntil([&] { return registered.savesDone == answered; }, 30s));
        test::spinEventLoop(100ms);
        EXPECT_EQ(registered.savesDone, answered);
    }
    EXPECT_EQ(heard.ends, 0);
    manager.endSession();
    ASSERT_TRUE(test::waitUntil([&] { return heard.ends == 1; }, 30s));
}

// A logout is heard whatever the session manager asks to save, its state alone included: the
// session ends after it all the same. A save of the state alone that is no logout asks nothing
// of the program, and is answered at once.
TEST(SessionManagerTest, ALogoutOfAnySaveTypeIsHeardAndALocalSaveIsAnsweredAtOnce)
{
    using Save = test::FakeSessionManager::Save;
    test::FakeSessionManager manager;
    ASSERT_TRUE(manager.isValid());
    Heard heard;
    const auto client = clientOf(manager.address(), heard);
    ASSERT_TRUE(test::waitUntil([&] { return client->isConnected() && manager.registeredClients() == 1; }, 30s));
    const test::FakeSessionManager::Client& registered = *manager.clients().first();
    struct Case {
        const char* name;
        bool logout;
        Save what;
        // Heard by the program; otherwise answered without it.
        bool heard;
    };
    int answered = 0;
    for (const Case& c : {Case{"a logout saving the state alone", true, Save::state, true},
                          Case{"a logout saving both", true, Save::both, true},
                          Case{"a logout saving the data", true, Save::data, true},
                          Case{"a save of the state alone", false, Save::state, false}}) {
        SCOPED_TRACE(c.name);
        const qsizetype before = heard.saves.size();
        manager.requestSave(c.logout, c.what);
        if (c.heard) {
            ASSERT_TRUE(test::waitUntil([&] { return heard.saves.size() == before + 1; }, 30s));
            EXPECT_EQ(heard.saves.last(), c.logout);
            heard.answer();
        }
        ++answered;
        ASSERT_TRUE(test::waitUntil([&] { return registered.savesDone == answered; }, 30s));
        EXPECT_EQ(heard.saves.size(), before + (c.heard ? 1 : 0));
    }
}

// A session manager that goes away breaks the connection and nothing else: the program goes
// on (the protocol library's own handler would end the process).
TEST(SessionManagerTest, ASessionManagerThatGoesAwayLeavesTheProgramRunning)
{
    Heard heard;
    std::unique_ptr<XsmpSessionClient> client;
    {
        test::FakeSessionManager manager;
        ASSERT_TRUE(manager.isValid());
        client = clientOf(manager.address(), heard);
        ASSERT_TRUE(test::waitUntil([&] { return client->isConnected() && manager.registeredClients() == 1; }, 30s));
    }
    ASSERT_TRUE(test::waitUntil([&] { return !client->isConnected(); }, 30s));
    EXPECT_TRUE(heard.saves.isEmpty());
    EXPECT_EQ(heard.ends, 0);

    // Without a session manager there is nothing to register with.
    const auto alone = clientOf({}, heard);
    test::spinEventLoop(100ms);
    EXPECT_FALSE(alone->isConnected());
}

} // namespace
