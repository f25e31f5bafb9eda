#include "app/hotkeys/HotkeyField.h"
#include "app/hotkeys/HotkeyRecorderView.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/support/TestHelpers.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QTest>
#include <QToolButton>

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
    EXPECT_EQ(view.field().accessibleText(), QStringLiteral("Type shortcut..."));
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
    EXPECT_EQ(view.field().accessibleText(), QStringLiteral("Click to record"));
    EXPECT_EQ(view.field().pos(), fieldPosition);

    // A shortcut set elsewhere brings the button back.
    store.setShortcut(RegisteredHotkey::screenshot, Shortcut{96, 0});
    EXPECT_TRUE(view.clearButton().isVisible());
    EXPECT_EQ(view.field().accessibleText(), QStringLiteral("F5"));
}

// Recording takes the global shortcuts away, so only the user's own move to the field starts
// it: not the window handing the focus back when it comes to the front again.
TEST(HotkeyRecorderView, OnlyAFocusTheUserGaveStartsRecording)
{
    InMemoryShortcutStore store;
    HotkeyRecorderView view(store, RegisteredHotkey::assistant);
    view.show();
    struct Case {
        Qt::FocusReason reason;
        bool records;
    };
    for (const Case& c : {Case{Qt::ActiveWindowFocusReason, false}, Case{Qt::MouseFocusReason, true},
                          Case{Qt::TabFocusReason, true}, Case{Qt::OtherFocusReason, true}}) {
        QFocusEvent in(QEvent::FocusIn, c.reason);
        QApplication::sendEvent(&view.field(), &in);
        EXPECT_EQ(view.recorder().isRecording(), c.records) << int(c.reason);
        QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
        QApplication::sendEvent(&view.field(), &out);
        EXPECT_FALSE(view.recorder().isRecording());
    }
    // Focused by its window, the field records once clicked.
    view.field().setFocus(Qt::ActiveWindowFocusReason);
    QTest::mouseClick(&view.field(), Qt::LeftButton);
    EXPECT_TRUE(view.recorder().isRecording());
}
