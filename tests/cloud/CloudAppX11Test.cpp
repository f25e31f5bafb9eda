// The real program against the fake cloud service, driven as a user would: the address and
// the e-mail are typed into the Cloud Library page, the test confirms the link as the user's
// mail would, automatic backup is switched on and the entry shows its badge. Then the program
// starts again on an empty library, restores the entry from the cloud and signs out. Controls
// are found where the accessibility bus says they are.
#include "core/common/UuidText.h"
#include "core/library/LibraryEntry.h"
#include "core/settings/UserDefaults.h"
#include "tests/cloud/CloudFixtures.h"
#include "tests/support/AtspiTree.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/RunningProgram.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using test::Node;

const QString email = QStringLiteral("grace@example.com");

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

class CloudAppTest : public test::XdgTest {
protected:
    void SetUp() override
    {
        ASSERT_GE(atspi_init(), 0);
        UserDefaults defaults(QStringLiteral("com.kestrelink.app"));
        defaults.set(QStringLiteral("hasCompletedOnboarding"), true);
        library = QDir(xdg.dataHome()).filePath(QStringLiteral("Kestrelink/Library"));
        entry = test::finishedEntry({QStringLiteral("microphone.m4a")});
        entry.title = QStringLiteral("Alpha review");
        audio = test::patternBytes(300'000, 17);
        ASSERT_TRUE(writeFile(QDir(library).filePath(QStringLiteral("library.json")), *LibraryEntry::listToJson({entry})));
        ASSERT_TRUE(writeFile(QDir(library).filePath(uuidText(entry.id) + QStringLiteral("/microphone.m4a")), audio));
    }
    void TearDown() override { quit(); }

    // Starts the program and waits for its library window with `rows` entries.
    void start(int rows)
    {
        program = std::make_unique<test::RunningProgram>();
        ASSERT_TRUE(program->start(QStringLiteral(KESTRELINK_APP_BINARY), xdg.root()));
        ASSERT_TRUE(showing(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Settings"), 30s)) << "the library window shows";
        ASSERT_TRUE(test::waitUntil([&] { return test::libraryListRows(pid()).size() == rows; }, 10s))
            << "the library window lists the entries";
        ASSERT_TRUE(test::waitUntil([&] {
            window = test::visibleWindowsOf(pid()).value(0);
            return !window.isEmpty();
        }, 20s));
    }
    qint64 pid() const { return program ? program->processId() : 0; }
    void quit()
    {
        if (!program || program->process().state() == QProcess::NotRunning)
            return;
        program->process().terminate();
        EXPECT_TRUE(program->process().waitForFinished(20000));
    }

    // The showing node of that name and role (any role: ATSPI_ROLE_INVALID), once it shows.
    Node showing(AtspiRole role, const QString& name, std::chrono::milliseconds timeout = 10s)
    {
        Node node;
        test::waitUntil([&] { return bool(node = test::findShowing(pid(), role, name)); }, timeout);
        return node;
    }
    // Presses the button (or switch) of that name once it shows.
    void press(AtspiRole role, const QString& name)
    {
        const Node node = showing(role, name);
        ASSERT_TRUE(node) << name.toStdString() << " shows";
        ASSERT_TRUE(node.press()) << name.toStdString();
    }
    // A click of the mouse on the control of that name, as a user gives it.
    void click(AtspiRole role, const QString& name)
    {
        const Node node = showing(role, name);
        ASSERT_TRUE(node) << name.toStdString() << " shows";
        const QPoint centre = node.centre();
        ASSERT_TRUE(test::xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::fromLatin1(window)}));
        ASSERT_TRUE(test::xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                                   QStringLiteral("click"), QStringLiteral("1")}));
    }
    void typeInto(const QString& field, const QString& text)
    {
        click(ATSPI_ROLE_TEXT, field);
        ASSERT_TRUE(test::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text}));
    }
    void openCloudPage()
    {
        press(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Settings"));
        // The settings sidebar's pages read as the items of a list.
        click(ATSPI_ROLE_LIST_ITEM, QStringLiteral("Cloud Library"));
    }
    void shoot(const char* name)
    {
        const QString folder = QStringLiteral(KESTRELINK_CLOUD_SHOTS_DIR);
        QDir().mkpath(folder);
        test::spinEventLoop(300ms);
        EXPECT_EQ(QProcess::execute(QStringLiteral("import"),
                                    {QStringLiteral("-window"), QStringLiteral("root"),
                                     folder + QStringLiteral("/%1.png").arg(QLatin1String(name))}),
                  0);
    }

    test::FakeCloudService fake;
    QString library;
    LibraryEntry entry;
    QByteArray audio;
    std::unique_ptr<test::RunningProgram> program;
    QByteArray window;
};

TEST_F(CloudAppTest, SignsInBacksUpRestoresIntoASecondLibraryAndSignsOut)
{
    start(1);
    openCloudPage();
    typeInto(QStringLiteral("Service address"), fake.baseUrl().toString());
    typeInto(QStringLiteral("Email"), email);
    ASSERT_TRUE(test::xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    ASSERT_TRUE(test::waitUntil([&] { return fake.requests("POST", "/auth/request").size() == 1; }, 10s))
        << "the link is asked for at the address typed";
    ASSERT_TRUE(showing(ATSPI_ROLE_LABEL, QStringLiteral("Check your email and confirm the sign-in link.")));
    shoot("app-waiting-for-link");

    fake.confirmSignIn(email);
    ASSERT_TRUE(showing(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Sign out"), 20s)) << "signed in after the next poll";
    EXPECT_TRUE(showing(ATSPI_ROLE_LABEL, QStringLiteral("Automatic backup is paused")));
    EXPECT_TRUE(fake.requests("PUT", "/v1/entries/").empty()) << "signing in does not turn backup on";

    press(ATSPI_ROLE_CHECK_BOX, QStringLiteral("Automatic backup"));
    ASSERT_TRUE(showing(ATSPI_ROLE_LABEL, QStringLiteral("Cloud library is up to date."), 20s));
    EXPECT_TRUE(showing(ATSPI_ROLE_LABEL, QStringLiteral("1 items saved online")));
    ASSERT_TRUE(fake.entry(uuidText(entry.id)));
    shoot("app-backed-up");

    press(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Back to library"));
    QList<Node> rows;
    ASSERT_TRUE(test::waitUntil([&] {
        rows = test::libraryListRows(pid());
        return rows.size() == 1 && rows.first().name().endsWith(QStringLiteral(", Backed up to cloud"));
    }, 10s)) << (rows.isEmpty() ? std::string() : rows.first().name().toStdString());
    shoot("app-badge");
    quit();

    // Another library, the same sign-in: the session waits in the keyring.
    ASSERT_TRUE(QDir(library).removeRecursively());
    ASSERT_TRUE(writeFile(QDir(library).filePath(QStringLiteral("library.json")), "[]"));
    start(0);
    openCloudPage();
    ASSERT_TRUE(showing(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Sign out"), 20s)) << "signed in from the keyring";
    press(ATSPI_ROLE_CHECK_BOX, QStringLiteral("Restore from cloud"));
    press(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Restore"));
    ASSERT_TRUE(showing(ATSPI_ROLE_LABEL, QStringLiteral("Restored to your library."), 20s));
    const QString restoredAudio = QDir(library).filePath(uuidText(entry.id) + QStringLiteral("/microphone.m4a"));
    EXPECT_EQ(test::fileBytes(restoredAudio), audio) << "byte for byte";
    shoot("app-restored");

    press(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Sign out"));
    ASSERT_TRUE(showing(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Send sign-in link"), 10s));
    ASSERT_TRUE(test::waitUntil([&] { return fake.requests("DELETE", "/v1/session").size() == 1; }, 10s));
    quit();
    const auto onDisk = LibraryEntry::listFromJson(test::fileBytes(QDir(library).filePath(QStringLiteral("library.json"))));
    ASSERT_TRUE(onDisk.has_value());
    EXPECT_EQ(*onDisk, QList<LibraryEntry>{entry});
}

} // namespace
} // namespace kestrelink
