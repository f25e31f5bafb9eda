#include "app/hotkeys/HotkeyField.h"
#include "app/hotkeys/HotkeyRecorderView.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QFocusEvent>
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
