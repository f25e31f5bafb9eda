/*
 * Drives the quick actions settings page with real pointer and key events from xdotool, so it
 * needs an X display with a window manager. The fixture seeds four actions, A to D, and joins
 * settings, a fake HTTP server and an in-memory secret store into one services struct; show() then
 * puts the page on screen. One test drags a row and checks that the page, the stored bytes and an
 * assistant panel over the same settings agree on the new order. The other types into the editor
 * sheet, then closes it with Escape while a request is still waiting.
 */
#include "app/assistant/AssistantCommandRow.h"
#include "app/assistant/AssistantKeyboardMonitor.h"
#include "app/assistant/AssistantView.h"
#include "app/capture/DictationRecorder.h"
#include "app/settings/ActionRowView.h"
#include "app/settings/QuickActionEditorView.h"
#include "app/settings/QuickActionsPane.h"
#include "app/ui/DarkAppearance.h"
#include "core/ai/AIServiceManager.h"
#include "core/assistant/AssistantSession.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/assistant/AssistantTestDoubles.h"
#include "tests/support/AtspiTree.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

QStringList names(const QList<QuickAction>& actions)
{
    QStringList result;
    for (const QuickAction& action : actions)
        result << action.name;
    return result;
}

QString number(int value)
{
    return QString::number(value);
}

// Makes `widget`'s window the active one, as a click on it would.
bool activate(QWidget* widget)
{
    // The two waits differ: xdotool waits for the window manager, while Qt learns of the
    // activation only through its own events, which waitUntil gives time to arrive.
    return xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), number(int(widget->window()->winId()))})
        && waitUntil([widget] { return widget->window()->isActiveWindow(); }, 10s);
}

// The page in a window under the real window manager, and the assistant panel's content
// over the same settings.
class QuickActionsX11Test : public XdgTest {
protected:
    QuickActionsX11Test()
    {
        QList<QuickAction> actions;
        for (const char* name : {"A", "B", "C", "D"}) {
            actions.append(QuickAction(QUuid::createUuid(), QString::fromLatin1(name), QStringLiteral("star"),
                                       QStringLiteral("Do ") + QString::fromLatin1(name), false));
        }
        settings.setQuickActions(actions);
        // The struct gets the addresses of fixture members. They exist by now, because default
        // member initialisers run before the constructor body.
        services.settings = &settings;
        services.ai = &ai;
        services.quickActionTest.requestTimeout = 20s;
    }
    // Deletes the window, and with it the page it parents, while the settings and services that
    // the page was built on are still alive.
    ~QuickActionsX11Test() override { window.reset(); }

    void show()
    {
        window = std::make_unique<QWidget>();
        DarkAppearance::apply(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout makes the window the parent of the page, so this raw pointer is valid only as
        // long as the window is.
        pane = new QuickActionsPane(services);
        layout->addWidget(pane);
        window->resize(640, 520);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    }

    // The declaration order matters: settings is built from the two members above it, and ai from
    // the keychain, the client and the running server's address.
    UserDefaults defaults{QStringLiteral("quick-actions-x11-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    FakeHttpServer server;
    HttpClient client;
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    // All four base URLs point at the fake server, so requests stay local whichever provider is
    // selected.
    AIServiceManager ai{keychain, client, SystemLanguageModel::systemDefault(),
                        ProviderBaseURLs{server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()}};
    SettingsPageServices services;
    std::unique_ptr<QWidget> window;
    QuickActionsPane* pane = nullptr;
};

} // namespace

TEST_F(QuickActionsX11Test, DraggingTheFirstRowOntoTheThirdReordersThePageTheSettingsAndThePanel)
{
    ScriptedStreams streams;
    AssistantSession session(AssistantSession::Mode::compose(), QStringLiteral("Editor"), 40ms,
                             [&streams](const QString& request) { return streams(request); });
    // Built before the drag, so the last check shows that an existing panel picks up the new
    // order.
    AssistantView panel(session, std::nullopt, false, std::nullopt, settings, std::make_unique<DictationRecorder>(),
                        std::make_unique<AssistantKeyboardMonitor>());
    // Joins each row's action name with its shortcut digit, giving "A1" for the first row; a row
    // without a shortcut would show 0. The rows are looked up anew on each call.
    const auto panelOrder = [&panel] {
        QStringList order;
        for (const AssistantCommandRow* row : panel.findChildren<AssistantCommandRow*>())
            order << row->action().name + QString::number(row->shortcut().value_or(0));
        return order;
    };
    ASSERT_EQ(panelOrder(), (QStringList{"A1", "B2", "C3", "D4"}));

    show();
    const QList<ActionRowView*> rows = pane->rows();
    ASSERT_EQ(rows.size(), 4);
    // Grab the first row by its handle and let go over the third.
    const QPoint from = rows[0]->mapToGlobal(QPoint(24, rows[0]->height() / 2));
    const QPoint to = rows[2]->mapToGlobal(QPoint(rows[2]->width() / 3, rows[2]->height() / 2));
    const QPoint halfway = (from + to) / 2;
    // One detached run: the drag holds its own event loop until the button comes up.
    QProcess drag;
    // The first move of 12 pixels exceeds Qt's default drag distance of 10, and the stop halfway
    // gives the drag a move between start and target. The sleeps leave the application time to
    // handle each step.
    drag.start(QStringLiteral("xdotool"),
               {QStringLiteral("mousemove"), number(from.x()), number(from.y()), QStringLiteral("sleep"),
                QStringLiteral("0.2"), QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("sleep"),
                QStringLiteral("0.2"), QStringLiteral("mousemove"), number(from.x()), number(from.y() + 12),
                QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousemove"), number(halfway.x()),
                number(halfway.y()), QStringLiteral("sleep"), QStringLiteral("0.2"), QStringLiteral("mousemove"),
                number(to.x()), number(to.y()), QStringLiteral("sleep"), QStringLiteral("0.3"),
                QStringLiteral("mouseup"), QStringLiteral("1")});
    // A leaves index 0 and lands behind C, the row it was dropped on: A,B,C,D becomes B,C,A,D.
    ASSERT_TRUE(waitUntil([&] { return names(settings.quickActions()) == QStringList{"B", "C", "A", "D"}; }, 20s))
        << names(settings.quickActions()).join(QLatin1Char(',')).toStdString();
    // Destroying a QProcess kills a program that is still running, so let xdotool finish first.
    ASSERT_TRUE(waitUntil([&] { return drag.state() == QProcess::NotRunning; }, 10s));

    QStringList shown;
    // Asks the page again, since the list taken before the drag holds the old order.
    for (const ActionRowView* row : pane->rows())
        shown << row->action().name;
    EXPECT_EQ(shown, (QStringList{"B", "C", "A", "D"}));
    // Decodes the stored bytes directly, so this check does not go through SettingsManager.
    const auto stored = QuickAction::decodeList(defaults.data(QStringLiteral("quickActions")).value_or(QByteArray()));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(names(*stored), (QStringList{"B", "C", "A", "D"}));
    EXPECT_EQ(panelOrder(), (QStringList{"B1", "C2", "A3", "D4"})) << "the panel follows at once, digits too";
}

TEST_F(QuickActionsX11Test, ReturnWithSaveDisabledDoesNothingAndEscapeStopsARunningTest)
{
    ASSERT_TRUE(keychain.saveAPIKey(AIProvider::claude, QStringLiteral("sk-claude")));
    settings.setSelectedProvider(AIProvider::claude);
    show();
    pane->addButton()->click();
    // A QPointer turns null when the sheet is deleted, which the end of the test uses to see that
    // it has closed.
    QPointer<QuickActionEditorView> sheet = pane->editorView();
    ASSERT_FALSE(sheet.isNull());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.data(), 30000));
    ASSERT_TRUE(activate(sheet.data()));
    // No field is clicked first, so this also relies on the name field having the focus when the
    // sheet opens.
    ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), QStringLiteral("Polite")}));
    ASSERT_TRUE(waitUntil([&] { return sheet->nameField()->text() == QLatin1String("Polite"); }));
    EXPECT_FALSE(sheet->saveButton()->isEnabled()) << "no instructions yet";
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    // Nothing is expected to happen, so there is no condition to wait for; the fixed pause gives
    // the key press time to arrive.
    spinEventLoop(300ms);
    ASSERT_FALSE(sheet.isNull()) << "Return with Save disabled leaves the sheet open";
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(settings.quickActions().size(), 4);

    // A test that the provider does not answer while the sheet is open, then Escape.
    sheet->promptEditor()->setPlainText(QStringLiteral("Make it polite"));
    // Hold before the click, or the queued answer could finish the test before Escape is pressed.
    server.holdAnswers();
    server.enqueue(ScriptedResponse::eventStream({"event: message_stop\ndata: {}\n\n"}, 100ms));
    sheet->testButton()->click();
    ASSERT_TRUE(sheet->test().busy());
    // Escape must interrupt a request that has really reached the server, not one still to be
    // sent.
    ASSERT_TRUE(server.waitForRequests(1, 30s));
    ASSERT_TRUE(activate(sheet.data()));
    ASSERT_TRUE(xdotool({QStringLiteral("key"), QStringLiteral("Escape")}));
    ASSERT_TRUE(waitUntil([&] {
        // Qt deletes objects passed to deleteLater only from a suitable event loop, which polling
        // in a test body may not provide, so deliver those deletions here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sheet.isNull();
    })) << "Escape closes the sheet";
    EXPECT_EQ(pane->editorView(), nullptr);
    EXPECT_EQ(settings.quickActions().size(), 4) << "nothing saved";
    // Let go once the sheet has gone, the answer finds nobody to take it.
    server.releaseAnswers();
    EXPECT_TRUE(waitUntil([&] { return server.abandonedCount() == 1; }, 30s)) << "the test's request ended";
}
