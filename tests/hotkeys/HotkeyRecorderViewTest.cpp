#include "app/hotkeys/HotkeyField.h"
#include "app/hotkeys/HotkeyRecorderView.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/support/TestHelpers.h"

#include <QLabel>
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
