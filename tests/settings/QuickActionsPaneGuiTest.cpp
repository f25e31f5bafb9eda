#include "app/settings/ActionRowView.h"
#include "app/settings/QuickActionEditorView.h"
#include "app/settings/QuickActionsPane.h"
#include "app/settings/SettingsPaneContent.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/LineLimitedLabel.h"
#include "app/ui/QuickActionChip.h"
#include "core/ai/AIServiceManager.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/KeychainService.h"
#include "core/settings/QuickActionEditorModel.h"
#include "core/settings/QuickActionsPaneModel.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/settings/ClaudeAnswers.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

QList<QuickAction> numbered(int count)
{
    QList<QuickAction> actions;
    for (int i = 1; i <= count; ++i) {
        actions.append(QuickAction(QUuid::createUuid(), QStringLiteral("Action %1").arg(i), QStringLiteral("star"),
                                   QStringLiteral("Prompt %1").arg(i), ButtonColor::defaultPreset()));
    }
    return actions;
}

QStringList names(const QList<QuickAction>& actions)
{
    QStringList result;
    for (const QuickAction& action : actions)
        result << action.name;
    return result;
}

// The page in a window of its own, over a key store in memory and a fake provider.
class QuickActionsPaneGuiTest : public XdgTest {
protected:
    QuickActionsPaneGuiTest()
    {
        services.settings = &settings;
        services.ai = &ai;
        // Only the bound of an answer that never comes: the fake answers at once.
        services.quickActionTest.requestTimeout = 30s;
    }

    QuickActionsPane& show()
    {
        // The library window's surface: the page has no background of its own.
        window = std::make_unique<QWidget>();
        DarkAppearance::apply(window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new QuickActionsPane(services);
        layout->addWidget(pane);
        window->resize(720, 620);
        window->show();
        return *pane;
    }

    // The open sheet; fails the test when there is none.
    QuickActionEditorView& editor()
    {
        QuickActionEditorView* view = pane->editorView();
        if (!view)
            ADD_FAILURE() << "no editor is open";
        return *view;
    }

    // Whether the sheet that was open is gone for good.
    static bool closed(const QPointer<QuickActionEditorView>& sheet)
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return sheet.isNull();
    }

    static void saveScreenshot(QWidget& widget, const QString& name)
    {
        const QString folder =
            QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../screenshots"));
        QDir().mkpath(folder);
        spinEventLoop(30ms);
        widget.grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

    // A test run of the open editor against the fake Claude peer.
    void prepareClaude()
    {
        ASSERT_TRUE(keychain.saveAPIKey(AIProvider::claude, QStringLiteral("sk-claude")));
        settings.setSelectedProvider(AIProvider::claude);
        settings.setSelectedModel(QStringLiteral("claude-haiku-4-5"));
        settings.setAssistantModel(QStringLiteral("claude-sonnet-5"));
    }
    QuickActionEditorView& openEditorWithPrompt(const QString& prompt)
    {
        QuickAction action = numbered(1).first();
        action.prompt = prompt;
        settings.setQuickActions({action});
        show();
        pane->rows().first()->editButton()->click();
        return editor();
    }

    FakeHttpServer server;
    HttpClient client;
    KeychainService keychain{std::make_unique<MemorySecretStore>()};
    AIServiceManager ai{keychain, client, SystemLanguageModel::systemDefault(),
                        ProviderBaseURLs{server.baseUrl(), server.baseUrl(), server.baseUrl(), server.baseUrl()}};
    UserDefaults defaults{QStringLiteral("quick-actions-gui-test")};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    SettingsPageServices services;
    std::unique_ptr<QWidget> window;
    QuickActionsPane* pane = nullptr;
};

} // namespace

TEST_F(QuickActionsPaneGuiTest, AnEmptyListOffersItsFirstActionAndResetFillsIt)
{
    settings.setQuickActions({});
    QuickActionsPane& page = show();
    EXPECT_EQ(page.countBadge()->text(), QStringLiteral("0"));
    EXPECT_TRUE(page.emptyState()->isVisibleTo(&page));
    EXPECT_FALSE(page.rowList()->isVisibleTo(&page));
    EXPECT_EQ(page.addFirstButton()->text(), QStringLiteral("Add your first action"));
    EXPECT_TRUE(page.addButton()->isVisibleTo(&page));
    EXPECT_EQ(page.addButton()->text(), QStringLiteral("Add Action"));
    EXPECT_TRUE(page.resetButton()->isVisibleTo(&page));
    saveScreenshot(*window, QStringLiteral("quick-actions-empty"));

    page.addFirstButton()->click();
    QPointer<QuickActionEditorView> sheet = &editor();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->size(), QSize(480, 660));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->window()->parentWidget(), window.get()) << "a sheet over the page's window";
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("New Button"));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(sheet->iconCells().at(0)->isChecked()) << "sparkles";
    EXPECT_TRUE(sheet->colorSwatches().at(0)->isChecked()) << "Default";
    EXPECT_EQ(sheet->preview()->label(), QStringLiteral("Button"));
    sheet->cancelButton()->click();
    EXPECT_TRUE(closed(sheet));
    EXPECT_TRUE(settings.quickActions().isEmpty());

    page.resetButton()->click();
    EXPECT_EQ(names(settings.quickActions()), (QStringList{"Rephrase", "Fix Grammar", "Shorter", "Formal"}));
    EXPECT_EQ(page.countBadge()->text(), QStringLiteral("4"));
    EXPECT_EQ(page.rows().size(), 4);
    EXPECT_FALSE(page.emptyState()->isVisibleTo(&page));
}

TEST_F(QuickActionsPaneGuiTest, TheAddButtonsAreDarkCapsulesWithLightSymbols)
{
    settings.setQuickActions({});
    QuickActionsPane& page = show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    const QColor pageColor = window->palette().color(QPalette::Window);
    for (QAbstractButton* button : {page.addFirstButton(), page.addButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        ASSERT_TRUE(button->isVisible());
        spinEventLoop(30ms);
        const QImage shot = window->grab().toImage();
        const qreal ratio = shot.devicePixelRatio();
        const auto at = [&](QPoint point) {
            const QPoint inWindow = button->mapTo(window.get(), point);
            return shot.pixelColor(qRound(inWindow.x() * ratio), qRound(inWindow.y() * ratio));
        };
        // Left of the symbol there is only the fill.
        const QColor fill = at(QPoint(5, button->height() / 2));
        EXPECT_LT(fill.lightness(), 90) << "a light fill in the dark page";
        EXPECT_NEAR(fill.lightness(), pageColor.lightness(), 40) << "a fill that does not belong to the page";
        // The plus symbol (the 11 px square after the 10 px padding) stands out of its fill.
        int brightest = 0;
        const int top = (button->height() - 11) / 2;
        for (int y = top; y < top + 11; ++y) {
            for (int x = 10; x < 21; ++x)
                brightest = std::max(brightest, at(QPoint(x, y)).lightness());
        }
        EXPECT_GE(brightest - fill.lightness(), 90) << "the symbol does not contrast with the fill";
    }
}

TEST_F(QuickActionsPaneGuiTest, TheSettingsShowThePageWithNoEditorOpen)
{
    SettingsPaneContent content(SettingsPane::quickActions, services);
    content.show();
    auto* page = qobject_cast<QuickActionsPane*>(content.page());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->rows().size(), 4);
    EXPECT_EQ(page->editorView(), nullptr);
    // The settings title the page above it; the page does not repeat it.
    EXPECT_FALSE(page->titleLabel()->isVisibleTo(page));
    EXPECT_TRUE(page->countBadge()->isVisibleTo(page));
}

// The count sits on the row of the page's first text: its title, or under the settings' own
// title its description; no row holds the count alone.
TEST_F(QuickActionsPaneGuiTest, TheCountSharesARowWithTheFirstText)
{
    const QString description = QStringLiteral("These buttons appear as shortcuts in the assistant popup. Drag to "
                                               "reorder, or click Edit to change an action.");
    for (const auto title : {QuickActionsPane::Title::own, QuickActionsPane::Title::shownByHost}) {
        SCOPED_TRACE(title == QuickActionsPane::Title::own ? "own title" : "title shown by the host");
        QuickActionsPane page(services, title);
        page.resize(640, 480);
        page.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
        QLabel* text = nullptr;
        for (QLabel* label : page.findChildren<QLabel*>()) {
            if (label->text() == description)
                text = label;
        }
        ASSERT_NE(text, nullptr);
        QLabel* first = title == QuickActionsPane::Title::own ? page.titleLabel() : text;
        ASSERT_TRUE(first->isVisibleTo(&page));
        const QRect firstRect(first->mapTo(&page, QPoint(0, 0)), first->size());
        const QRect badge(page.countBadge()->mapTo(&page, QPoint(0, 0)), page.countBadge()->size());
        EXPECT_LT(badge.top(), firstRect.bottom()) << "the count is on a row below the first text";
        EXPECT_GE(badge.bottom(), firstRect.top()) << "the count is on a row above the first text";
        EXPECT_GT(badge.left(), firstRect.right()) << "the count is not beside the first text";
    }
}

TEST_F(QuickActionsPaneGuiTest, EveryActionIsListedWithItsColourAndAtMostTwoLinesOfInstructions)
{
    QList<QuickAction> actions = numbered(12);
    actions[0].prompt = QStringLiteral("Rewrite the selected text so that it reads clearly and warmly, keep every "
                                       "name, date and number exactly as written, and never add anything the "
                                       "writer did not say, then check the spelling once more.");
    actions[1].buttonColor = ButtonColor::bluePreset();
    actions[2].buttonColor = {QStringLiteral("Default"), 239, 68, 68};
    settings.setQuickActions(actions);
    QuickActionsPane& page = show();
    EXPECT_EQ(page.countBadge()->text(), QStringLiteral("12"));
    EXPECT_TRUE(page.titleLabel()->isVisibleTo(&page)) << "the library's own section has no other title";

    const QList<ActionRowView*> rows = page.rows();
    ASSERT_EQ(rows.size(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(rows[i]->nameLabel()->text(), actions[i].name);
    // The Edit buttons line up, whether or not a row shows a colour dot after its button.
    const auto editLeft = [&page](const ActionRowView* row) {
        return row->editButton()->mapTo(&page, QPoint()).x();
    };
    for (int i = 1; i < 12; ++i)
        EXPECT_EQ(editLeft(rows[i]), editLeft(rows[0])) << "row " << i;

    const QStringList cut = rows[0]->promptLabel()->shownLines();
    ASSERT_EQ(cut.size(), 2) << cut.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(cut[1].endsWith(QChar(0x2026))) << cut[1].toStdString();
    EXPECT_EQ(rows[3]->promptLabel()->shownLines(), QStringList{QStringLiteral("Prompt 4")});
    EXPECT_TRUE(rows[1]->colorDot()->isVisibleTo(rows[1]));
    EXPECT_FALSE(rows[2]->colorDot()->isVisibleTo(rows[2])) << "named Default, whatever its values";
    EXPECT_EQ(rows[4]->editButton()->accessibleName(), QStringLiteral("Edit Action 5"));
    saveScreenshot(*window, QStringLiteral("quick-actions-list"));

    // A change from anywhere else shows at once.
    settings.addQuickAction(numbered(1).first());
    EXPECT_EQ(page.rows().size(), 13);
    EXPECT_EQ(page.countBadge()->text(), QStringLiteral("13"));
}

TEST_F(QuickActionsPaneGuiTest, TheRowMenuDeletesAndEditsAndADoubleClickEdits)
{
    const QList<QuickAction> actions = numbered(3);
    settings.setQuickActions(actions);
    QuickActionsPane& page = show();

    std::unique_ptr<QMenu> menu(page.rows()[1]->makeContextMenu());
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0]->text(), QStringLiteral("Edit"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QStringLiteral("Delete"));
    items[2]->trigger();
    EXPECT_EQ(names(settings.quickActions()), (QStringList{"Action 1", "Action 3"})) << "at once, without asking";
    EXPECT_EQ(page.rows().size(), 2);
    EXPECT_EQ(page.editorView(), nullptr);

    menu.reset(page.rows()[1]->makeContextMenu());
    menu->actions().first()->trigger();
    QPointer<QuickActionEditorView> sheet = &editor();
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("Edit Button"));
    EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Action 3"));
    EXPECT_EQ(sheet->promptEditor()->toPlainText(), QStringLiteral("Prompt 3"));
    QTest::keyClick(sheet->nameField(), Qt::Key_Escape);
    EXPECT_TRUE(closed(sheet)) << "Escape cancels";

    ActionRowView* first = page.rows()[0];
    QTest::mouseDClick(first, Qt::LeftButton, {}, QPoint(20, first->height() / 2));
    ASSERT_NE(page.editorView(), nullptr);
    EXPECT_EQ(page.editorView()->nameField()->text(), QStringLiteral("Action 1"));
}

TEST_F(QuickActionsPaneGuiTest, TheEditorSavesWhatWasTypedAndClosesTheSheet)
{
    settings.setQuickActions(numbered(2));
    QuickActionsPane& page = show();
    page.addButton()->click();
    QPointer<QuickActionEditorView> sheet = &editor();
    QTest::keyClicks(sheet->nameField(), QStringLiteral("  Shorter  "));
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    // Return inside the instructions is a new line, not Save.
    QTest::keyClicks(sheet->promptEditor(), QStringLiteral("Make it short"));
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
    QTest::keyClick(sheet->promptEditor(), Qt::Key_Return);
    QTest::keyClicks(sheet->promptEditor(), QStringLiteral("Keep names  "));
    ASSERT_FALSE(sheet.isNull());
    const qsizetype globe = QuickAction::iconChoices().indexOf(QStringLiteral("globe"));
    sheet->iconCells().at(globe)->click();
    sheet->colorSwatches().at(8)->click();
    EXPECT_TRUE(sheet->iconCells().at(globe)->isChecked());
    EXPECT_FALSE(sheet->iconCells().at(0)->isChecked());
    EXPECT_TRUE(sheet->colorSwatches().at(8)->isChecked());
    sheet->colorSwatches().at(8)->click();
    EXPECT_TRUE(sheet->colorSwatches().at(8)->isChecked()) << "a second click keeps the choice";
    EXPECT_EQ(sheet->preview()->label(), QStringLiteral("  Shorter  "));
    EXPECT_EQ(sheet->preview()->icon(), QStringLiteral("globe"));
    EXPECT_EQ(sheet->preview()->buttonColor(), ButtonColor::tealPreset());
    saveScreenshot(*sheet, QStringLiteral("quick-actions-editor"));

    QTest::keyClick(sheet->nameField(), Qt::Key_Return);
    EXPECT_TRUE(closed(sheet));
    ASSERT_EQ(settings.quickActions().size(), 3);
    const QuickAction added = settings.quickActions().last();
    EXPECT_EQ(added.name, QStringLiteral("Shorter"));
    EXPECT_EQ(added.prompt, QStringLiteral("Make it short\nKeep names"));
    EXPECT_EQ(added.icon, QStringLiteral("globe"));
    EXPECT_EQ(added.buttonColor, ButtonColor::tealPreset());
    EXPECT_EQ(page.rows().last()->nameLabel()->text(), QStringLiteral("Shorter"));

    page.rows()[0]->editButton()->click();
    sheet = &editor();
    sheet->nameField()->setText(QStringLiteral("First"));
    sheet->saveButton()->click();
    EXPECT_TRUE(closed(sheet));
    EXPECT_EQ(names(settings.quickActions()), (QStringList{"First", "Action 2", "Shorter"})) << "edited in place";
}

// ---- the test run against a provider on 127.0.0.1

TEST_F(QuickActionsPaneGuiTest, TestActionRewritesTheSampleWithTheSelectedTextModel)
{
    prepareClaude();
    QuickActionEditorView& sheet = openEditorWithPrompt(QStringLiteral("Make it polite"));
    EXPECT_EQ(sheet.testButton()->text(), QStringLiteral("Test action"));
    EXPECT_FALSE(sheet.cancelTestButton()->isVisibleTo(&sheet));

    server.enqueue(ScriptedResponse::eventStream(
        {claudeText("Hi, could you send me the updated version"), claudeText(" this afternoon? Thanks!"), claudeDone},
        50ms));
    sheet.testButton()->click();
    EXPECT_EQ(sheet.testButton()->text(), QStringLiteral("Trying…"));
    EXPECT_FALSE(sheet.testButton()->isEnabled());
    EXPECT_TRUE(sheet.cancelTestButton()->isVisibleTo(&sheet));
    ASSERT_TRUE(waitUntil([&] { return !sheet.resultLabel()->text().isEmpty(); }, 10s));
    EXPECT_EQ(sheet.resultLabel()->text(), QStringLiteral("Hi, could you send me the updated version this afternoon? Thanks!"));
    EXPECT_TRUE(sheet.resultLabel()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.testButton()->text(), QStringLiteral("Test action"));
    EXPECT_FALSE(sheet.cancelTestButton()->isVisibleTo(&sheet));
    saveScreenshot(sheet, QStringLiteral("quick-actions-editor-answer"));

    const RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.header("x-api-key"), "sk-claude");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(QStringLiteral("model")).toString(), QStringLiteral("claude-haiku-4-5"))
        << "the selected text model, not the assistant's";
    EXPECT_EQ(body.value(QStringLiteral("messages")).toArray().at(0).toObject().value(QStringLiteral("content")).toString(),
              QStringLiteral("Make it polite. Only return the result, nothing else.\n\nText:\n"
                             "hey can you send me the updated version this afternoon thanks"));

    QTest::keyClicks(sheet.sampleField(), QStringLiteral("!"));
    EXPECT_FALSE(sheet.resultLabel()->isVisibleTo(&sheet)) << "a new sample removes the answer";
}

TEST_F(QuickActionsPaneGuiTest, TestFailuresShowInOrangeAndNeverBlockSaving)
{
    prepareClaude();
    services.quickActionTest.requestTimeout = 5s;
    QuickActionEditorView& sheet = openEditorWithPrompt(QStringLiteral("Make it polite"));
    for (const FailedRewrite& c : failedRewrites(std::chrono::minutes(10))) {
        SCOPED_TRACE(c.what);
        server.enqueue(c.answer);
        sheet.testButton()->click();
        EXPECT_FALSE(sheet.errorLabel()->isVisibleTo(&sheet)) << "a new run clears the last message";
        ASSERT_TRUE(waitUntil([&] { return sheet.errorLabel()->isVisibleTo(&sheet); }, 60s));
        EXPECT_EQ(sheet.errorLabel()->text(), c.failure);
        EXPECT_EQ(sheet.errorLabel()->palette().color(QPalette::WindowText), QColor(255, 159, 10));
        EXPECT_TRUE(sheet.saveButton()->isEnabled());
        EXPECT_EQ(sheet.testButton()->text(), QStringLiteral("Test action"));
    }
    saveScreenshot(sheet, QStringLiteral("quick-actions-editor-failed"));
    QTest::keyClicks(sheet.sampleField(), QStringLiteral(" please"));
    EXPECT_TRUE(sheet.errorLabel()->isVisibleTo(&sheet)) << "editing the sample keeps a shown error";
    sheet.saveButton()->click();
    EXPECT_EQ(pane->editorView(), nullptr);
    EXPECT_EQ(settings.quickActions().first().prompt, QStringLiteral("Make it polite"));
}

TEST_F(QuickActionsPaneGuiTest, EditingTheInstructionsMidRunCancelsItAndTheLateAnswerNeverShows)
{
    prepareClaude();
    QuickActionEditorView& sheet = openEditorWithPrompt(QStringLiteral("Make it polite"));
    ScriptedResponse late = ScriptedResponse::eventStream({claudeText("Late answer."), claudeDone});
    late.headDelay = 400ms;
    server.enqueue(late);
    sheet.testButton()->click();
    ASSERT_TRUE(server.waitForRequests(1, 30s));
    QTest::keyClicks(sheet.promptEditor(), QStringLiteral("!"));
    EXPECT_FALSE(sheet.test().busy());
    EXPECT_EQ(sheet.testButton()->text(), QStringLiteral("Test action"));
    EXPECT_FALSE(sheet.cancelTestButton()->isVisibleTo(&sheet));
    spinEventLoop(800ms);
    EXPECT_EQ(sheet.resultLabel()->text(), QString());
    EXPECT_FALSE(sheet.resultLabel()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.errorLabel()->isVisibleTo(&sheet));
}

TEST_F(QuickActionsPaneGuiTest, ClosingTheSheetMidRunCancelsTheRequest)
{
    prepareClaude();
    QPointer<QuickActionEditorView> sheet = &openEditorWithPrompt(QStringLiteral("Make it polite"));
    server.holdAnswers();
    server.enqueue(ScriptedResponse::eventStream({claudeText("never"), claudeText(" shown"), claudeDone}, 100ms));
    sheet->testButton()->click();
    ASSERT_TRUE(server.waitForRequests(1, 30s));
    sheet->cancelButton()->click();
    EXPECT_TRUE(closed(sheet));
    // Let go once the sheet has gone, the answer finds nobody to take it.
    server.releaseAnswers();
    EXPECT_TRUE(waitUntil([&] { return server.abandonedCount() == 1; }, 30s)) << "the provider's request ended too";
}
