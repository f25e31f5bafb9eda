#include "app/hotkeys/HotkeyField.h"
#include "app/hotkeys/HotkeyRecorderView.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeyCodeMap.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/support/TestHelpers.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

TEST(HotkeyRecorderView, TrailingItemFollowsTheShortcutAndTheRefusal)
{
    InMemoryShortcutStore store;
    HotkeyRecorderView view(store, RegisteredHotkey::screenshot);
    view.show();
    EXPECT_EQ(view.field().accessibleText(), QStringLiteral("Super+Shift+2"));
    EXPECT_EQ(view.field().toolTip(),
              QStringLiteral("Click to record a shortcut. Press Escape to cancel."));
    EXPECT_TRUE(view.clearButton().isVisible());
    EXPECT_EQ(view.clearButton().accessibleName(), QStringLiteral("Clear shortcut"));
    EXPECT_FALSE(view.rejectionHint().isVisible());

    view.recorder().beginRecording();
    EXPECT_EQ(view.field().accessibleText(), QStringLiteral("Press shortcut…"));
    EXPECT_EQ(view.recorder().handleKeyPress(40u, CarbonModifier::option),
              ShortcutRecorder::KeyOutcome::refused);
    EXPECT_TRUE(view.rejectionHint().isVisible());
    EXPECT_EQ(view.rejectionHint().text(), QStringLiteral("Use Super or Ctrl"));
    EXPECT_FALSE(view.clearButton().isVisible());
    ASSERT_TRUE(waitUntil([&] { return view.clearButton().isVisible(); }));
    view.recorder().endRecording();

    // Clearing unsets the stored shortcut; an empty space of the button's size stays.
    const QPoint fieldPosition = view.field().pos();
    view.clearButton().click();
    EXPECT_EQ(store.shortcut(RegisteredHotkey::screenshot), (Shortcut{Shortcut::noKeyCode, 0}));
    EXPECT_FALSE(view.clearButton().isVisible());
    EXPECT_EQ(view.field().accessibleText(), QStringLiteral("Record shortcut"));
    EXPECT_EQ(view.field().pos(), fieldPosition);

    // A shortcut set elsewhere brings the button back.
    store.setShortcut(RegisteredHotkey::screenshot, Shortcut{96, 0});
    EXPECT_TRUE(view.clearButton().isVisible());
    EXPECT_EQ(view.field().accessibleText(), QStringLiteral("F5"));
}

// Recording takes the global shortcuts and every key away, so focus alone never starts it: a
// keyboard user tabs through the field and on to the clear button, and starts recording as a
// button is pressed.
TEST(HotkeyRecorderView, FocusAloneNeverRecordsAndTabAlwaysLeaves)
{
    InMemoryShortcutStore store;
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* view = new HotkeyRecorderView(store, RegisteredHotkey::assistant, &window);
    column->addWidget(view);
    auto* after = new QPushButton(QStringLiteral("After"), &window);
    column->addWidget(after);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 30000));

    for (const Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::MouseFocusReason, Qt::TabFocusReason,
                                         Qt::BacktabFocusReason, Qt::OtherFocusReason}) {
        QFocusEvent in(QEvent::FocusIn, reason);
        QApplication::sendEvent(&view->field(), &in);
        EXPECT_FALSE(view->recorder().isRecording()) << int(reason);
        QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(&view->field(), &out);
    }

    const Shortcut kept = store.shortcut(RegisteredHotkey::assistant);
    struct Start {
        Qt::Key key;
        bool records;
    };
    for (const Start& start : {Start{Qt::Key_Space, true}, Start{Qt::Key_Return, true}, Start{Qt::Key_Enter, true},
                               Start{Qt::Key_A, false}}) {
        SCOPED_TRACE(QKeySequence(start.key).toString().toStdString());
        view->field().setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(waitUntil([&] { return view->field().hasFocus(); }));
        EXPECT_FALSE(view->recorder().isRecording());
        QTest::keyClick(&view->field(), start.key);
        EXPECT_EQ(view->recorder().isRecording(), start.records);
        EXPECT_EQ(view->field().accessibleName(),
                  start.records ? QStringLiteral("Press shortcut…") : view->field().accessibleText());

        // Tab leaves, recording or not, and the shortcut is kept.
        QTest::keyClick(&view->field(), Qt::Key_Tab);
        EXPECT_FALSE(view->recorder().isRecording());
        EXPECT_FALSE(view->field().hasFocus());
        EXPECT_EQ(store.shortcut(RegisteredHotkey::assistant), kept);
    }

    // Tab reaches the clear button and the next control; Shift+Tab comes back past the field.
    view->field().setFocus(Qt::TabFocusReason);
    QTest::keyClick(&view->field(), Qt::Key_Space);
    ASSERT_TRUE(view->recorder().isRecording());
    QTest::keyClick(&view->field(), Qt::Key_Tab);
    EXPECT_TRUE(view->clearButton().hasFocus());
    QTest::keyClick(&view->clearButton(), Qt::Key_Tab);
    EXPECT_TRUE(after->hasFocus());
    QTest::keyClick(after, Qt::Key_Backtab);
    QTest::keyClick(&view->clearButton(), Qt::Key_Backtab);
    EXPECT_TRUE(view->field().hasFocus());
    EXPECT_FALSE(view->recorder().isRecording());

    // Focused by its window, the field records once clicked.
    view->field().setFocus(Qt::ActiveWindowFocusReason);
    QTest::mouseClick(&view->field(), Qt::LeftButton);
    EXPECT_TRUE(view->recorder().isRecording());
}

// Every key the field records, pressed as the keyboard sends it (by its X keycode): what the
// field shows and what a screen reader hears name the key after its modifiers. Keys that type
// no character are named in full.
TEST(HotkeyRecorderView, EveryKeyTheFieldRecordsIsNamedInItsText)
{
    const QHash<quint32, QString> named{
        {114, "Insert"},      {117, "Delete"},        {115, "Home"},       {119, "End"},
        {116, "Page Up"},     {121, "Page Down"},     {36, "Return"},      {48, "Tab"},
        {49, "Space"},        {51, "Backspace"},      {123, "Left"},       {126, "Up"},
        {82, "Keypad 0"},     {76, "Keypad Enter"},   {69, "Keypad Plus"}, {74, "Mute"},
        {0, "A"},             {39, "'"},              {105, "F13"},
    };
    InMemoryShortcutStore store;
    HotkeyRecorderView view(store, RegisteredHotkey::screenshot);
    view.show();
    const quint32 modifiers = CarbonModifier::control | CarbonModifier::command;
    int recorded = 0;
    for (const auto& [code, xKeycode] : platform::keyCodeTable()) {
        // Modifiers alone are never a shortcut's key, and Escape cancels recording.
        if (modifierKeyCodes().contains(code) || code == 53)
            continue;
        const std::optional<QString> label = keyLabel(code);
        SCOPED_TRACE(label.value_or(QStringLiteral("key code %1").arg(code)).toStdString());
        view.field().startRecording();
        ASSERT_TRUE(view.recorder().isRecording());
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::ControlModifier | Qt::MetaModifier, xKeycode, 0, 0);
        QApplication::sendEvent(&view.field(), &press);
        ASSERT_EQ(store.shortcut(RegisteredHotkey::screenshot), (Shortcut{code, modifiers})) << "not recorded";
        ++recorded;

        ASSERT_TRUE(label) << "the key has no label";
        EXPECT_FALSE(label->startsWith(QLatin1String("Key "))) << label->toStdString();
        if (named.contains(code))
            EXPECT_EQ(*label, named.value(code));
        const QString text = QStringLiteral("Ctrl+Super+") + *label;
        EXPECT_EQ(view.field().accessibleText(), text);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&view.field());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(QAccessible::Name), text);
    }
    EXPECT_EQ(recorded, 107) << "every key of the keyboard's table but the modifiers and Escape";
}
