/*
 * Drives the assistant panel with key presses, clicks and scripted answers, and checks what the
 * view shows against what the session, the settings and the host received. A typical test calls
 * open() with the state it needs, starts a request through the view, then plays the provider with
 * streams.last() or answer(), which moves the session to its next phase. Effects that travel
 * through the event loop are waited for with waitUntil, while those due at once are checked
 * directly. Tests that open several panels call TearDown between the cases, and reset the streams
 * where requests are counted.
 */
#include "tests/assistantpanel/PanelFixture.h"

#include "app/assistant/AssistantCommandRow.h"
#include "app/ui/IslandButton.h"
#include "app/assistant/ScreenshotQuickActions.h"
#include "app/ui/OverlayScrollbars.h"
#include "core/catalog/ModelCatalog.h"
#include "core/dictation/DictationStyle.h"

#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest/QTest>

namespace kestrelink::test {
namespace {

using PhaseKind = AssistantSession::Phase::Kind;

// Indexed by the digit itself, so 0 comes first although its code follows that of 9: mainRowKey[0]
// is 19 and mainRowKey[1] is 10.
constexpr quint32 mainRowKey[] = {19, 10, 11, 12, 13, 14, 15, 16, 17, 18}; // X keycodes of 0…9
// One physical key that arrives as Key_1 or as Key_End depending on num lock, so the cases below
// send this code with both.
constexpr quint32 keypadOne = 87;

class AssistantViewTest : public PanelFixture {
protected:
    // The tests index this list by position, so it relies on the rows being children in the order
    // they are shown. Each call looks the rows up again and so sees a list rebuilt after a
    // settings change.
    QList<AssistantCommandRow*> rows() const
    {
        return part<QWidget>("quickActionList")->findChildren<AssistantCommandRow*>();
    }
    // The digit must be 0 to 9, as it indexes a table of ten codes and is added to Key_0. The text
    // sent is the plain digit whatever the modifiers, so cases where a modifier changes the text
    // call pressKey themselves.
    bool pressDigit(int digit, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool repeat = false)
    {
        return pressKey(mainRowKey[digit], Qt::Key(Qt::Key_0 + digit), QString::number(digit),
                        modifiers, repeat);
    }
};

// Twelve actions are more than there are digits, so the last three positions show what a row
// without a shortcut looks like.
TEST_F(AssistantViewTest, DigitsOneToNineRunTheQuickActionAtTheirPosition)
{
    open({.quickActions = 12});
    EXPECT_EQ(view->visibleQuickActionRows(), 3);
    // One row takes 42 and each further row adds 46, as the heights in this file show: 42 + 46 +
    // 46 = 134 for three rows. The other nine are reached by scrolling.
    EXPECT_EQ(view->quickActionListHeight(), 134);
    EXPECT_EQ(part<QWidget>("quickActionList")->height(), 134);

    const auto shownRows = rows();
    ASSERT_EQ(shownRows.size(), 12);
    // Index 8 carries badge 9, the last digit with an action; indexes 9 to 11 have an empty badge.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(shownRows[i]->badgeText(), i < 9 ? QString::number(i + 1) : QString()) << i;
    EXPECT_EQ(shownRows[4]->toolTip(), QStringLiteral("Prompt 5"));

    for (int digit = 1; digit <= 9; ++digit) {
        // The previous prompt is still in the field, and a digit runs an action only while the
        // field is empty.
        field()->clear();
        pressDigit(digit);
        // The requests pile up over the loop, so after digit 4 there must be exactly four. A digit
        // that ran nothing, or ran twice, breaks the count at once.
        ASSERT_EQ(streams.requests.size(), size_t(digit));
        EXPECT_TRUE(streams.requests.back().contains(QStringLiteral("Prompt %1").arg(digit)));
        // The expanded prompt stays in the field and the badges hide.
        EXPECT_EQ(view->instruction(), QStringLiteral("Prompt %1").arg(digit));
        EXPECT_TRUE(shownRows[0]->badgeText().isEmpty());
        // Ends the request so that the session is idle again; while it is busy the next digit
        // would be typed instead of run.
        answer(QStringLiteral("answer"));
    }
}

// The counterpart of the test above: in each situation the digit has to arrive as text and no
// request may start. Most checks compare the whole field, so a digit that was swallowed or typed
// twice also fails.
TEST_F(AssistantViewTest, DigitsPassThroughWhenTheyHaveNoActionOrThePanelCannotTakeThem)
{
    open({.quickActions = 4});

    // No fifth action and no action for 0: both are typed into the field.
    for (int digit : {5, 0}) {
        // Without this the 0 would follow the 5 and the field would read 50.
        field()->clear();
        pressDigit(digit);
        EXPECT_EQ(view->instruction(), QString::number(digit));
    }
    EXPECT_TRUE(streams.requests.empty());

    // Text in the field: digits are typed.
    field()->setText(QStringLiteral("make it "));
    // The first action exists, so only the text already in the field keeps this digit from running
    // it.
    pressDigit(1);
    EXPECT_EQ(view->instruction(), QStringLiteral("make it 1"));
    EXPECT_TRUE(streams.requests.empty());

    // An automatic repeat is let through.
    field()->clear();
    // The last argument marks the press as a repeat. The field is empty and the second action
    // exists, so nothing else could hold it back.
    pressDigit(2, Qt::NoModifier, true);
    EXPECT_EQ(view->instruction(), QStringLiteral("2"));
    EXPECT_TRUE(streams.requests.empty());

    // Another window of the application has the keyboard.
    field()->clear();
    QWidget other;
    auto* otherField = new QLineEdit(&other);
    other.show();
    other.activateWindow();
    QApplication::setActiveWindow(&other);
    otherField->setFocus();
    // The key must not be sent before the focus has moved, or it would land in the panel's own
    // field and run the first action.
    ASSERT_TRUE(waitUntil([&] { return otherField->hasFocus(); }));
    pressKey(mainRowKey[1], Qt::Key_1, QStringLiteral("1"));
    EXPECT_EQ(otherField->text(), QStringLiteral("1"));
    EXPECT_TRUE(streams.requests.empty());
    other.hide();
    // The panel needs the keyboard back before the last step, which relies on a digit running an
    // action again.
    QApplication::setActiveWindow(panel.get());
    field()->setFocus();
    ASSERT_TRUE(waitUntil([this] { return field()->hasFocus(); }));

    // A busy session lets digits through to the field; the first press while idle runs.
    pressDigit(1);
    // This request is left unanswered on purpose, which keeps the session busy for the next press.
    ASSERT_EQ(streams.requests.size(), 1u);
    // Emptied so that the busy session, and not leftover text, is the reason the 3 is typed.
    field()->clear();
    pressDigit(3);
    EXPECT_EQ(view->instruction(), QStringLiteral("3"));
    EXPECT_EQ(streams.requests.size(), 1u);
}

// A digit is recognised by its key code even when the key and the text say otherwise: Shift+1
// arrives as an exclamation mark and the keypad without num lock as End, yet both run the first
// action.
TEST_F(AssistantViewTest, ShiftedAndKeypadDigitsRunTheirAction)
{
    open({.quickActions = 4});
    struct Case {
        const char* name;
        quint32 keyCode;
        Qt::Key key;
        QString text;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"shift+1 types !", mainRowKey[1], Qt::Key_Exclam, QStringLiteral("!"), Qt::ShiftModifier},
        {"ctrl+1", mainRowKey[1], Qt::Key_1, QString(), Qt::ControlModifier},
        {"keypad 1", keypadOne, Qt::Key_1, QStringLiteral("1"), Qt::KeypadModifier},
        {"keypad End without num lock", keypadOne, Qt::Key_End, QString(), Qt::KeypadModifier},
    };
    for (const Case& c : cases) {
        field()->clear();
        // Counted afresh for each case, so a failure points at the key that ran nothing and not at
        // an earlier one.
        const size_t before = streams.requests.size();
        pressKey(c.keyCode, c.key, c.text, c.modifiers);
        ASSERT_EQ(streams.requests.size(), before + 1) << c.name;
        EXPECT_TRUE(streams.requests.back().contains(QStringLiteral("Prompt 1"))) << c.name;
        answer(QStringLiteral("ok"));
    }
}

// Two values are checked together: how many rows the phase lets the list show, and the height the
// list takes for the actions there are.
TEST_F(AssistantViewTest, QuickActionListShowsTheRowsThePhaseAllows)
{
    struct Case {
        const char* name;
        int actions;
        bool screenshot;
        int expectedRows;
        int expectedHeight;
    };
    // The row count is a limit and not the number of actions: two actions still report 3 but need
    // only 42 + 46 = 88, and none need no height. A screenshot allows four rows, 42 + 3 × 46 =
    // 180.
    const Case cases[] = {
        {"twelve actions", 12, false, 3, 134},
        {"two actions", 2, false, 3, 88},
        {"no actions", 0, false, 3, 0},
        {"screenshot", 7, true, 4, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QPixmap> shot;
        if (c.screenshot) {
            QPixmap image(300, 200);
            image.fill(Qt::darkCyan);
            shot = image;
        }
        open({.mode = c.screenshot ? AssistantSession::Mode::screenshot() : AssistantSession::Mode::compose(),
              .screenshot = shot, .quickActions = c.actions});
        EXPECT_EQ(view->visibleQuickActionRows(), c.expectedRows);
        EXPECT_EQ(view->quickActionListHeight(), c.expectedHeight);
        // In screenshot mode the rows come from screenshotQuickActions(), so they are compared
        // with that list and not with the number given to open().
        EXPECT_EQ(rows().size(), c.screenshot ? screenshotQuickActions().size() : c.actions);
        // With an empty list even 1 has no action and has to be typed.
        if (c.actions == 0) {
            pressDigit(1);
            EXPECT_EQ(view->instruction(), QStringLiteral("1"));
        }
        // Closes this case's panel by hand before the next open(), and the streams start empty
        // again.
        TearDown();
        streams = {};
    }

    open({.quickActions = 12});
    // Scrolling takes no more than a thin bar's width from the rows.
    auto* list = part<QScrollArea>("quickActionList");
    // Twelve rows do not fit in the height of three, so the bar has to appear. The row width is
    // measured only then, since that is when the bar could take room from it.
    ASSERT_TRUE(waitUntil([&] { return list->verticalScrollBar()->isVisible(); }));
    EXPECT_GE(rows().first()->width(), list->width() - OverlayScrollbars::thickness);
    // While the request runs, the list shrinks to a single row of 42 and its rows are disabled.
    view->runQuickAction(settings.quickActions().first());
    EXPECT_EQ(view->visibleQuickActionRows(), 1);
    EXPECT_EQ(part<QWidget>("quickActionList")->height(), 42);
    for (auto* row : rows())
        EXPECT_FALSE(row->isEnabled());
    // The finished answer enables the rows again, but the list stays at one row to leave room for
    // the result.
    answer(QStringLiteral("done"));
    EXPECT_EQ(view->quickActionListHeight(), 42);
    EXPECT_TRUE(rows().first()->isEnabled());
}

// The result shown is the part before the first separator line, and Copy and Insert work on that
// part and not on the session's whole output. If it is empty, both are disabled.
TEST_F(AssistantViewTest, ScreenshotResultIsTheReplyBeforeTheSeparator)
{
    struct Case {
        const char* name;
        bool screenshot;
        QString output;
        QString expected;
        bool actionsEnabled;
    };
    // The text is trimmed only when a separator cuts it: " A " becomes "A", while an answer
    // without one keeps its outer spaces. With two separators the first one counts, so B and C are
    // both dropped.
    const Case cases[] = {
        {"reply and translation", true, QStringLiteral("Hola\n---\nHello"), QStringLiteral("Hola"), true},
        {"two separators", true, QStringLiteral(" A \n---\nB\n---\nC"), QStringLiteral("A"), true},
        {"starts with the separator", true, QStringLiteral("\n---\nHello"), QString(), false},
        {"no separator", true, QStringLiteral("  whole  "), QStringLiteral("  whole  "), true},
        {"other modes ignore it", false, QStringLiteral("Hola\n---\nHello"),
         QStringLiteral("Hola\n---\nHello"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPixmap image(40, 30);
        image.fill(Qt::gray);
        open({.mode = c.screenshot ? AssistantSession::Mode::screenshot() : AssistantSession::Mode::compose(),
              .screenshot = c.screenshot ? std::optional<QPixmap>(image) : std::nullopt});
        // A request has to finish first, as the actions are offered for a finished answer. The
        // case's own text then replaces that answer.
        view->setInstruction(QStringLiteral("reply"));
        view->submitInstruction();
        answer(QStringLiteral("first answer"));
        // As an edit leaves it: the finished answer itself arrives trimmed.
        session->setOutput(c.output);
        EXPECT_EQ(view->resultText(), c.expected);
        EXPECT_EQ(part<IslandButton>("copyButton")->isEnabled(), c.actionsEnabled);
        EXPECT_EQ(part<IslandButton>("insertButton")->isEnabled(), c.actionsEnabled);

        // A known text, so that a copy made when there is nothing to copy would be noticed. The
        // clipboard also outlives the panel and would otherwise hold the previous case's result.
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        // The shortcuts are used here in place of the buttons: they must respect the disabled
        // state too, not only the clicks.
        QTest::keyClick(field(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(field(), Qt::Key_Return, Qt::ControlModifier);
        if (c.actionsEnabled) {
            EXPECT_EQ(QGuiApplication::clipboard()->text(), c.expected);
            EXPECT_EQ(inserted, QStringList{c.expected});
        } else {
            // Nothing to act on: the clipboard keeps what the user had and nothing is inserted.
            EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
            EXPECT_TRUE(inserted.isEmpty());
        }
        TearDown();
        streams = {};
        // The next case compares the whole list, so an insertion left from this one would fail it.
        inserted.clear();
    }
}

// Follows one answer through its edits: the editor writes each change straight into the session's
// output, so Cancel has to bring the earlier text back, while Done only has to close the editor.
TEST_F(AssistantViewTest, EditCancelRestoresAndDoneKeepsTheEditForCopyAndInsert)
{
    open({});
    view->setInstruction(QStringLiteral("write a greeting"));
    QTest::keyClick(field(), Qt::Key_Return);
    // A submitted instruction leaves the field, unlike the prompt of a quick action, which stays
    // there.
    EXPECT_TRUE(view->instruction().isEmpty());
    ASSERT_EQ(streams.requests.size(), 1u);
    // The double space is deliberate: it shows that Cancel restores the answer exactly, without
    // tidying its spaces.
    answer(QStringLiteral("Hello  world"));
    auto* editor = part<QPlainTextEdit>("resultEditor");
    EXPECT_FALSE(editor->isVisible());

    // A double click on the answer opens the editor; Cancel restores the answer exactly.
    auto* label = part<QWidget>("resultText");
    QTest::mouseDClick(label, Qt::LeftButton);
    ASSERT_TRUE(view->isEditingResult());
    EXPECT_TRUE(editor->isVisible());
    editor->setPlainText(QStringLiteral("Changed"));
    // The change is in the session before Done is pressed, so anything that reads the output
    // during an edit sees the unfinished text.
    EXPECT_EQ(session->output(), QStringLiteral("Changed"));
    part<QPushButton>("editCancelButton")->click();
    EXPECT_FALSE(view->isEditingResult());
    EXPECT_EQ(session->output(), QStringLiteral("Hello  world"));

    // The pencil, an edit, Done: the edit stays and Copy and Insert use it.
    part<QAbstractButton>("editButton")->click();
    editor->setPlainText(QStringLiteral("Hi there"));
    part<QPushButton>("editDoneButton")->click();
    EXPECT_FALSE(view->isEditingResult());
    EXPECT_EQ(session->output(), QStringLiteral("Hi there"));
    part<IslandButton>("copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hi there"));
    part<IslandButton>("insertButton")->click();
    // Comparing the whole list also proves that the text was inserted just once.
    EXPECT_EQ(inserted, QStringList{QStringLiteral("Hi there")});

    // Regenerate sends the last request again and the new answer replaces the edit.
    ASSERT_TRUE(part<IslandButton>("regenerateButton")->isEnabled());
    QTest::keyClick(field(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_EQ(streams.requests.size(), 2u);
    // The repeated request equals the first one, so neither the edited answer nor the now empty
    // field found its way into it.
    EXPECT_EQ(streams.requests[1], streams.requests[0]);
    answer(QStringLiteral("Greetings"));
    EXPECT_EQ(view->resultText(), QStringLiteral("Greetings"));
}

// Stops halfway through a stream to check what is locked while an answer is still arriving, then
// finishes it and checks that the cursor is gone.
TEST_F(AssistantViewTest, StreamingShowsTheCursorAndDisablesTheActions)
{
    open({.mode = AssistantSession::Mode::transform(QStringLiteral("the selected words"))});
    EXPECT_TRUE(part<QWidget>("quoteBox")->isVisible());
    EXPECT_EQ(view->resultMaximumHeight(), 140);
    view->runQuickAction(settings.quickActions().first());
    streams.last().yield(QStringLiteral("Partial"));
    // The yielded text reaches the session through the event loop. The output holds only the text
    // itself; the cursor is added by the label.
    ASSERT_TRUE(waitUntil([this] { return session->output() == QStringLiteral("Partial"); }));
    EXPECT_TRUE(part<QWidget>("resultBox")->isVisible());
    EXPECT_TRUE(part<QLabel>("resultText")->text().contains(QStringLiteral("▌")));
    EXPECT_FALSE(part<QWidget>("modelMenu")->isEnabled());
    EXPECT_FALSE(part<QWidget>("translateMenu")->isEnabled());
    for (const char* name : {"regenerateButton", "copyButton", "insertButton"})
        EXPECT_FALSE(part<IslandButton>(name)->isEnabled()) << name;
    // The shortcut must be refused as well as the button, or half an answer would be inserted.
    QTest::keyClick(field(), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_TRUE(inserted.isEmpty());
    streams.last().finish();
    ASSERT_TRUE(waitUntil([this] { return session->phase().kind == PhaseKind::done; }));
    EXPECT_EQ(part<QLabel>("resultText")->text(), QStringLiteral("Partial"));
}

// A long selection is shortened to three lines once, not at every refresh while an answer
// streams; a new width shortens it again.
TEST_F(AssistantViewTest, TheQuotedSelectionIsShortenedOncePerWidth)
{
    // Just under the session's limit for a selection, so that an answer can stream.
    QString selection;
    // The sentence has 52 characters, so the loop stops after 558 of them, at 29016. It can pass
    // 29000 by at most 51.
    while (selection.size() < 29000)
        selection += QStringLiteral("A long selected paragraph of text, word after word. ");
    open({.mode = AssistantSession::Mode::transform(selection)});
    auto* quote = part<QLabel>("quoteText");
    ASSERT_TRUE(waitUntil([&] { return quote->width() > 0 && view->quotedSelectionShortenings() > 0; }));
    // Layout may still change the width just after the label appears. The pause lets that settle
    // before the counter is taken as the baseline.
    spinEventLoop(std::chrono::milliseconds(50));
    const int settled = view->quotedSelectionShortenings();
    const QString shown = quote->text();
    ASSERT_TRUE(shown.endsWith(QChar(0x2026)));
    // Without the ellipsis at its end, the text shown must be an unchanged beginning of the
    // selection.
    EXPECT_TRUE(selection.startsWith(shown.chopped(1)));
    const QFontMetrics metrics(quote->font());
    // Wraps the text at the label's real width in a very tall rectangle, so the height measured is
    // that of the text and not of the rectangle.
    EXPECT_LE(metrics.boundingRect(QRect(0, 0, quote->width(), 100000), Qt::TextWordWrap, shown).height(),
              3 * metrics.lineSpacing());
    // The height check alone would also accept a text cut far too short; this sets the lower
    // bound.
    EXPECT_GT(shown.size(), 40) << "three lines hold more than this";

    view->runQuickAction(settings.quickActions().first());
    // Thirty small pieces with a pause after each give the view a chance to refresh many times,
    // which is when a needless shortening would raise the counter.
    for (int i = 0; i < 30; ++i) {
        streams.last().yield(QStringLiteral("word "));
        spinEventLoop(std::chrono::milliseconds(5));
    }
    streams.last().finish();
    ASSERT_TRUE(waitUntil([this] { return session->phase().kind == PhaseKind::done; }));
    EXPECT_EQ(view->quotedSelectionShortenings(), settled) << "shortened again for the same width";

    panel->resize(520, 900);
    ASSERT_TRUE(waitUntil([&] { return quote->text() != shown; }));
    // Exactly one more: the new width is worked out once, not at each step of the resize.
    EXPECT_EQ(view->quotedSelectionShortenings(), settled + 1);
}

// Follows a model choice from the menu to the stored setting and back to the button's label and
// the checkmark.
TEST_F(AssistantViewTest, ModelMenuNamesTheModelAndStoresTheChoicePerProvider)
{
    const auto models = ModelCatalog::models(AIProvider::claude);
    ASSERT_GE(models.size(), 2);
    // A known id is shown by its display name. An id the catalogue does not list is shown as it
    // is, so a stored choice never leaves the label empty.
    EXPECT_EQ(assistantModelMenuLabel(AIProvider::claude, models[1].id), models[1].displayName);
    EXPECT_EQ(assistantModelMenuLabel(AIProvider::claude, QStringLiteral("retired-model-x")),
              QStringLiteral("retired-model-x"));

    settings.setSelectedProvider(AIProvider::claude);
    open({});
    auto* button = part<QToolButton>("modelMenu");
    EXPECT_EQ(button->text(), assistantModelMenuLabel(AIProvider::claude, settings.assistantModel()));
    // The chevron keeps a gap after the name and is not cut by the chip's edge.
    auto* name = button->findChild<QLabel*>(QStringLiteral("chipName"));
    auto* chevron = button->findChild<QLabel*>(QStringLiteral("chipChevron"));
    ASSERT_TRUE(name && chevron);
    ASSERT_TRUE(waitUntil([&] { return button->isVisible() && name->width() > 0; }));
    EXPECT_EQ(name->text(), button->text());
    EXPECT_TRUE(chevron->isVisible());
    // Where the drawn name ends, in the button's coordinates: the label's left edge, its inner
    // margin and the width of the text. The label's own width would not do, as it may be wider or
    // narrower than its text.
    const int nameEnd = name->geometry().left() + name->contentsRect().left() +
                        QFontMetrics(name->font()).horizontalAdvance(name->text());
    // QRect::right() is the last column inside the rectangle, so the edge itself is one further.
    EXPECT_LE(nameEnd, name->geometry().right() + 1) << "the name is cut";
    EXPECT_GE(chevron->geometry().left(), nameEnd + 3);
    EXPECT_TRUE(button->rect().contains(chevron->geometry())) << "the chevron is cut";
    QMenu* menu = button->menu();
    const auto actions = menu->actions();
    // The provider's name comes first as a disabled heading and the provider settings come last,
    // so model i is found at position i + 1.
    ASSERT_EQ(actions.size(), models.size() + 3);
    EXPECT_EQ(actions.first()->text(), displayName(AIProvider::claude));
    EXPECT_FALSE(actions.first()->isEnabled());
    for (int i = 0; i < models.size(); ++i)
        EXPECT_EQ(!actions[i + 1]->icon().isNull(), models[i].id == settings.assistantModel()) << i;

    // Picks a model that is not the current one; choosing the current one again would prove
    // nothing about storing.
    const QString other = models[0].id == settings.assistantModel() ? models[1].id : models[0].id;
    for (QAction* action : actions) {
        if (action->data().toString() == other)
            action->trigger();
    }
    EXPECT_EQ(settings.assistantModel(), other);
    // The stored key ends in the provider, which is what keeps the choices of different providers
    // apart.
    EXPECT_EQ(defaults.string(QStringLiteral("assistantModel.claude")), other);
    EXPECT_EQ(button->text(), assistantModelMenuLabel(AIProvider::claude, other));
    // The menu is rebuilt with the checkmark on the new choice.
    ASSERT_TRUE(waitUntil([&] {
        // The list is read anew at each try because the menu is being rebuilt. The size is
        // compared first, so a menu that is only partly filled is not indexed beyond its end.
        const auto items = menu->actions();
        return items.size() == actions.size() && !items[models.indexOf(*std::find_if(
                   models.begin(), models.end(), [&](const auto& m) { return m.id == other; })) + 1]
                   ->icon().isNull();
    }));

    // Taken from the rebuilt menu, not from the list read before the choice.
    QAction* providerSettings = menu->actions().last();
    EXPECT_EQ(providerSettings->text(), QStringLiteral("Provider settings…"));
    providerSettings->trigger();
    EXPECT_EQ(settingsOpened, 1);
}

// Needs no panel, as the expansion depends only on the prompt and the style's name.
TEST(QuickActionPlaceholders, ExpandsOnlyTheKnownLowercasePlaceholders)
{
    const QString email = displayName(DictationStyle::email).toLower();
    struct Case {
        QString prompt;
        QString expected;
    };
    // Both {tone} and {style} become the style's name, and the other known placeholders become
    // fixed wording. An unknown name or a capital letter leaves the placeholder as typed, braces
    // included.
    const Case cases[] = {
        {QStringLiteral("Make it {tone}, in {style} form, {length}"),
         QStringLiteral("Make it email, in email form, concise")},
        {QStringLiteral("{short} or {detailed}"), QStringLiteral("short and tight or detailed but clear")},
        {QStringLiteral("Keep {Tone} and {other}"), QStringLiteral("Keep {Tone} and {other}")},
        {QStringLiteral("No placeholders"), QStringLiteral("No placeholders")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expandQuickActionPlaceholders(c.prompt, email), c.expected) << c.prompt.toStdString();
}

TEST_F(AssistantViewTest, QuickActionRunsWithTheExpandedPromptOfTheChosenStyle)
{
    settings.setDictationStyle(DictationStyle::email);
    // Opened without actions so that the one row found later can only come from the settings
    // changed while the panel is open.
    open({.quickActions = 0});
    QuickAction action(QUuid::createUuid(), QStringLiteral("Tone"), QStringLiteral("star"),
                       QStringLiteral("Rewrite as {tone}"), false);
    settings.setQuickActions({action});
    ASSERT_EQ(rows().size(), 1);
    rows().first()->click();
    // The field shows the prompt after expansion, the same text that is looked for in the request
    // below.
    EXPECT_EQ(view->instruction(), QStringLiteral("Rewrite as email"));
    ASSERT_EQ(streams.requests.size(), 1u);
    EXPECT_TRUE(streams.requests[0].contains(QStringLiteral("Rewrite as email")));
}

// Settings is offered for a key's failure and Retry for a failed request that can be sent again.
// The steps run on one panel, so each also checks that the previous error's button is gone.
TEST_F(AssistantViewTest, ErrorsOfferRetryAndForKeyErrorsTheSettings)
{
    open({.quickActions = 5});
    // The second argument marks the failure as one of the key, which brings up the settings
    // button.
    session->fail(QStringLiteral("The API key was rejected."), true);
    EXPECT_TRUE(part<QWidget>("errorBox")->isVisible());
    EXPECT_EQ(part<QLabel>("errorMessage")->text(), QStringLiteral("The API key was rejected."));
    ASSERT_TRUE(part<QWidget>("errorSettingsButton")->isVisible());
    part<QPushButton>("errorSettingsButton")->click();
    EXPECT_EQ(settingsOpened, 1);
    // Nothing reached a provider: there is nothing Retry could repeat.
    EXPECT_FALSE(part<QWidget>("retryButton")->isVisible());

    // A provider's failure offers Retry, which sends the failed request again.
    view->setInstruction(QStringLiteral("go"));
    view->submitInstruction();
    ASSERT_EQ(streams.requests.size(), 1u);
    streams.last().fail(AIServiceError::serverError(503));
    // This failure comes through the stream and has to be waited for, while the direct fail()
    // above shows at once.
    ASSERT_TRUE(waitUntil([&] { return session->phase().kind == PhaseKind::error; }));
    // What was typed is back in the field, and every quick action is on offer again.
    EXPECT_EQ(view->instruction(), QStringLiteral("go"));
    EXPECT_TRUE(part<QWidget>("sendButton")->isVisible());
    EXPECT_EQ(view->visibleQuickActionRows(), 3);
    EXPECT_EQ(view->quickActionListHeight(), 134);
    EXPECT_FALSE(part<QWidget>("errorSettingsButton")->isVisible());
    ASSERT_TRUE(part<QWidget>("retryButton")->isVisible());
    part<QPushButton>("retryButton")->click();
    ASSERT_EQ(streams.requests.size(), 2u);
    // Retry repeats the stored request as it was sent, so both entries must be equal.
    EXPECT_EQ(streams.requests[1], streams.requests[0]);

    // A later failure of the panel's own (a dictation problem) takes Retry away again.
    session->fail(QStringLiteral("Microphone unavailable"), false);
    EXPECT_FALSE(part<QWidget>("retryButton")->isVisible());
}

// A request refused at once, before it shows any other phase, gives the typed text back each
// time, also when the panel already shows the previous refusal.
TEST_F(AssistantViewTest, ARefusedInstructionComesBackAfterEveryRefusal)
{
    // One character over the limit, the smallest selection that is refused.
    open({.mode = AssistantSession::Mode::transform(
              QString(AssistantSession::maxSelectionCharacters + 1, QLatin1Char('a')))});
    for (const QString& typed : {QStringLiteral("shorter"), QStringLiteral("shorter still")}) {
        SCOPED_TRACE(typed.toStdString());
        view->setInstruction(typed);
        view->submitInstruction();
        // Checked without waiting: the refusal has to happen within submitInstruction() itself.
        ASSERT_EQ(session->phase().kind, PhaseKind::error);
        EXPECT_TRUE(part<QLabel>("errorMessage")->text().startsWith(QStringLiteral("Selection is too long")));
        EXPECT_EQ(view->instruction(), typed);
    }
    // The refusal comes before the provider is asked, so neither attempt leaves a request behind.
    EXPECT_TRUE(streams.requests.empty());
}

// The view only asks its host to close and tells it the height it needs. The panel therefore stays
// usable after both close requests, and the test goes on with it.
TEST_F(AssistantViewTest, CloseButtonEscapeAndHeightReachTheHost)
{
    open({});
    // The first height is reported once the layout has run, so it may not be there right after
    // open().
    ASSERT_TRUE(waitUntil([this] { return !reportedHeights.isEmpty(); }));
    const qreal composing = reportedHeights.last();
    EXPECT_GT(composing, 100);
    part<QAbstractButton>("closeButton")->click();
    QTest::keyClick(field(), Qt::Key_Escape);
    EXPECT_EQ(closeRequests, 2);

    view->setInstruction(QStringLiteral("go"));
    view->submitInstruction();
    answer(QStringLiteral("An answer that takes room"));
    // Waits for a height other than the first one, as the old value is still the last in the list
    // until the answer has been laid out.
    ASSERT_TRUE(waitUntil([&] { return reportedHeights.last() != composing; }));
    EXPECT_EQ(reportedHeights.last(), view->reportedContentHeight());
}

TEST_F(AssistantViewTest, AccessibilityLinkOpensTheDesktopSettingsOrTellsHowToEnableIt)
{
    open({.needsAccessibility = true});
    EXPECT_EQ(view->resultMaximumHeight(), 140);
    int opens = 0;
    // Stands in for opening the desktop's settings and always fails, which is the branch where the
    // panel shows the returned text as help.
    view->openAccessibilitySettings = [&]() -> std::expected<void, QString> {
        ++opens;
        return std::unexpected(QStringLiteral("Turn on the accessibility bus."));
    };
    auto* link = part<QPushButton>("statusButton");
    EXPECT_EQ(link->text(), QStringLiteral("Open Settings ↗"));
    link->click();
    EXPECT_EQ(opens, 1);
    // In this state the link goes to the desktop's settings, so the application's own must not
    // open.
    EXPECT_EQ(settingsOpened, 0);
    EXPECT_TRUE(part<QWidget>("accessibilityHelp")->isVisible());
    EXPECT_EQ(part<QLabel>("accessibilityHelp")->text(), QStringLiteral("Turn on the accessibility bus."));
}

// At most one monitor is current. Starting another uninstalls the one before it, and destroying
// the current one leaves none.
TEST_F(AssistantViewTest, ANewMonitorReplacesOneThatWasNeverStopped)
{
    AssistantKeyboardMonitor first;
    AssistantKeyboardMonitor second;
    first.start([](QKeyEvent*, QWidget*) { return false; });
    EXPECT_EQ(AssistantKeyboardMonitor::current(), &first);
    second.start([](QKeyEvent*, QWidget*) { return false; });
    EXPECT_FALSE(first.isInstalled());
    EXPECT_EQ(AssistantKeyboardMonitor::current(), &second);
    {
        // Lives only in this block, so its destructor ends the monitoring without a call to stop.
        AssistantKeyboardMonitor third;
        third.start([](QKeyEvent*, QWidget*) { return true; });
        EXPECT_FALSE(second.isInstalled());
    }
    // The second monitor was uninstalled when the third started and does not come back once the
    // third is gone.
    EXPECT_EQ(AssistantKeyboardMonitor::current(), nullptr);
}

TEST_F(AssistantViewTest, ClosingWhileStreamingStopsTheStreamAndInsertsNothing)
{
    open({});
    view->runQuickAction(settings.quickActions().first());
    // Kept from before the panel hides, to ask this very stream afterwards whether it was
    // cancelled.
    auto sink = streams.sinks.back();
    // Hiding is what ends the work. The close button would not do here, as it only sends a request
    // to the host.
    panel->hide();
    EXPECT_TRUE(sink->isCancelled());
    EXPECT_FALSE(AssistantKeyboardMonitor::current());
    EXPECT_TRUE(inserted.isEmpty());
}

// Takes two recordings: the first is stopped and sent to transcription, the second is cut off by
// hiding the panel and has to leave no file.
TEST_F(AssistantViewTest, DictatedInstructionRecordsTranscribesAndIsDiscardedOnClose)
{
    settings.setSelectedDictationModel(QStringLiteral("gpt-4o-mini-transcribe"));
    open({});
    auto* button = part<QAbstractButton>("dictationButton");
    button->click();
    // Recording starts some time after the click, hence the long limit. If it never starts, the
    // session's error message is printed with the failure.
    ASSERT_TRUE(waitUntil([this] { return recorder->isRecording(); }, std::chrono::seconds(20)))
        << session->phase().error.message.toStdString();
    EXPECT_TRUE(part<QWidget>("recordingRow")->isVisible());
    EXPECT_TRUE(part<QLabel>("recordingTime")->text().startsWith(QStringLiteral("Recording 0:0")));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Stop dictation"));
    EXPECT_EQ(view->visibleQuickActionRows(), 1);

    // A take of at least 0.3 s goes to transcription with the chosen model.
    const QDateTime started = recorder->startedAt();
    // Waits 600 ms by the recorder's own start time, twice the minimum, so a slow start of the
    // recording does not shorten the take.
    ASSERT_TRUE(waitUntil([&] { return started.msecsTo(QDateTime::currentDateTime()) > 600; }));
    button->click();
    // Sent once the recorder has finished the file.
    ASSERT_TRUE(waitUntil([&] { return !transcription.calls.empty(); }));
    ASSERT_EQ(transcription.calls.size(), 1u);
    EXPECT_EQ(transcription.calls[0].second, QStringLiteral("gpt-4o-mini-transcribe"));
    // The transcription has not been answered, so the session stays in this phase and the field
    // stays empty.
    EXPECT_EQ(session->phase().kind, PhaseKind::transcribing);
    EXPECT_TRUE(part<QWidget>("transcribingBox")->isVisible());
    EXPECT_TRUE(view->instruction().isEmpty());

    // Closing during a take throws the recording away.
    session->cancel();
    // Puts the session into a known phase after the cancelled transcription, from which the button
    // starts a new take.
    session->fail(QStringLiteral("reset"), false);
    button->click();
    ASSERT_TRUE(waitUntil([this] { return recorder->isRecording(); }, std::chrono::seconds(20)));
    // Read while the take is still running, to have the path for checking later that its file is
    // gone.
    const QString take = recorder->recordingPath();
    panel->hide();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(take); }));
}

// The second click follows as soon as recording has begun, so the take is too short to be sent.
// The error is there at once and the transcription is never called.
TEST_F(AssistantViewTest, ATakeStoppedAtOnceFindsNoSpeech)
{
    open({});
    auto* button = part<QAbstractButton>("dictationButton");
    button->click();
    ASSERT_TRUE(waitUntil([this] { return recorder->isRecording(); }, std::chrono::seconds(20)));
    button->click();
    EXPECT_EQ(session->phase().kind, PhaseKind::error);
    EXPECT_EQ(session->phase().error.message, QStringLiteral("No speech was detected."));
    EXPECT_TRUE(transcription.calls.empty());
}

TEST_F(AssistantViewTest, RecordingTimeCountsFromTheTakesStart)
{
    struct Case {
        qint64 secondsAgo;
        QString expected;
    };
    // Minutes are not padded but seconds are: 65 seconds are one minute and five seconds, so 1:05,
    // and 600 seconds are 10:00.
    const Case cases[] = {{0, QStringLiteral("Recording 0:00")},
                          {65, QStringLiteral("Recording 1:05")},
                          {600, QStringLiteral("Recording 10:00")}};
    for (const Case& c : cases) {
        // The recorder stamps its start with a clock set back by the case's seconds.
        const QDateTime startedAt = QDateTime::currentDateTime().addSecs(-c.secondsAgo);
        // The clock holds its own copy of the time and returns the same moment at each call, so
        // the take seems to have begun that many seconds ago.
        open({.recorderClock = [startedAt] { return startedAt; }});
        view->startDictation();
        ASSERT_TRUE(waitUntil([this] { return recorder->isRecording(); }, std::chrono::seconds(20)));
        EXPECT_EQ(part<QLabel>("recordingTime")->text(), c.expected);
        // The model's label is empty exactly when no dictation model has been chosen.
        EXPECT_EQ(part<QLabel>("recordingModel")->text().isEmpty(), settings.selectedDictationModel().isEmpty());
        // The test framework calls TearDown once more after the last case, so it has to cope with
        // a panel that is already closed.
        TearDown();
    }
}

// Pictures of the panel in each phase, saved for review next to the build.
TEST_F(AssistantViewTest, RendersEachPhaseForReview)
{
    open({.mode = AssistantSession::Mode::transform(QStringLiteral("Thanks for the update, I will look at it tomorrow.")),
          .quickActions = 5});
    // Saving an image does not create missing folders, so the target has to exist before the first
    // picture.
    QDir().mkpath(QStringLiteral(KESTRELINK_PANEL_SHOTS_DIR));
    const auto shoot = [this](const char* name) {
        // Let the phase area finish fading in.
        EXPECT_TRUE(waitUntil([this] {
            // An area carries a graphics effect while it fades in. A picture taken before the
            // effect is gone would show it half transparent.
            for (const char* name : {"resultBox", "errorBox", "transcribingBox"}) {
                if (part<QWidget>(name)->graphicsEffect())
                    return false;
            }
            return true;
        }));
        QApplication::processEvents();
        // The panel can be taller than its content, so the picture is cut to the reported height.
        // It is kept at one pixel at least, as an empty rectangle could not be saved.
        const int height = qMax(1, int(view->reportedContentHeight()));
        const QImage cropped = panel->grab(QRect(0, 0, panel->width(), height)).toImage();
        EXPECT_TRUE(cropped.save(QStringLiteral(KESTRELINK_PANEL_SHOTS_DIR "/%1.png").arg(QLatin1String(name))));
        // Something other than the black surface was drawn.
        int lit = 0;
        // Looks at every second pixel in both directions, a quarter of them: an area of 400 by 300
        // gives 200 × 150 = 30000 samples. Those with a grey value above 100 count as lit.
        for (int y = 0; y < cropped.height(); y += 2) {
            for (int x = 0; x < cropped.width(); x += 2)
                lit += qGray(cropped.pixel(x, y)) > 100 ? 1 : 0;
        }
        EXPECT_GT(lit, 200);
    };
    ASSERT_TRUE(waitUntil([this] { return view->reportedContentHeight() > 0; }));
    // The pictures follow one session in order: each call must come after its phase is reached and
    // before the next step changes it.
    shoot("composing");
    view->runQuickAction(settings.quickActions().first());
    streams.last().yield(QStringLiteral("Thank you for the update. I will review it tomorrow morning"));
    ASSERT_TRUE(waitUntil([this] { return !session->output().isEmpty(); }));
    // Taken while the stream is still open, so the picture shows an unfinished answer; finish()
    // has to come after it.
    shoot("streaming");
    streams.last().finish();
    ASSERT_TRUE(waitUntil([this] { return session->phase().kind == PhaseKind::done; }));
    shoot("done");
    session->fail(QStringLiteral("The API key was rejected."), true);
    shoot("error");
}

} // namespace
} // namespace kestrelink::test
