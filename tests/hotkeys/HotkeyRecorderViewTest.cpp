#include "app/hotkeys/HotkeyField.h"
#include "app/hotkeys/HotkeyRecorderView.h"
#include "app/hotkeys/KeyCapLayout.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeyCodeMap.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/support/TestHelpers.h"

#include <QAccessible>
#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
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

    view.recorder().beginRecording();
    EXPECT_EQ(view.field().accessibleText(), QStringLiteral("Press shortcut…"));
    EXPECT_EQ(view.recorder().handleKeyPress(40u, CarbonModifier::option),
              ShortcutRecorder::KeyOutcome::refused);
    // The field itself says why, to the eye and to a screen reader, and then listens again.
    EXPECT_EQ(view.field().accessibleText(), QStringLiteral("Use Super or Ctrl"));
    EXPECT_EQ(view.field().accessibleName(), QStringLiteral("Use Super or Ctrl"));
    ASSERT_TRUE(waitUntil([&] { return view.field().accessibleName() == QStringLiteral("Press shortcut…"); }));
    EXPECT_TRUE(view.recorder().isRecording());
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

// Keys outside the key table, pressed as the keyboard sends them: each is recorded (by its
// number), and reads as the keyboard layout names it in the field and to a screen reader; a key
// the layout leaves unnamed reads as "Key" and its number. A press of no key is refused with its
// reason; a lock key alone waits for the rest of the chord.
TEST(HotkeyRecorderView, KeysOutsideTheTableAreRecordedAndNamedAsTheLayoutNamesThem)
{
    // The names of a Japanese PC keyboard's layout; no display to ask here.
    const QHash<quint32, QString> layoutNames{{100, "Henkan Mode"}, {101, "Hiragana Katakana"}, {102, "Muhenkan"},
                                              {107, "Print"},       {127, "Pause"},             {135, "Menu"}};
    LayoutKeyNames before = setLayoutKeyNames([&](quint32 xKeycode) -> std::optional<QString> {
        if (!layoutNames.contains(xKeycode))
            return std::nullopt;
        return layoutNames.value(xKeycode);
    });
    const auto restore = qScopeGuard([&] { setLayoutKeyNames(std::move(before)); });
    InMemoryShortcutStore store;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* view = new HotkeyRecorderView(store, RegisteredHotkey::dictation, &window);
    layout->addWidget(view);
    window.show();
    const struct {
        const char* name;
        quint32 xKeycode;
    } keys[] = {{"Henkan Mode", 100}, {"Hiragana Katakana", 101}, {"Muhenkan", 102}, {"Print", 107},
                {"Pause", 127},       {"Menu", 135},              {"Key 8", 8}};
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        view->field().startRecording();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::ControlModifier, key.xKeycode, 0, 0);
        QApplication::sendEvent(&view->field(), &press);
        EXPECT_EQ(store.shortcut(RegisteredHotkey::dictation),
                  (Shortcut{Shortcut::rawKeyCodeBase + key.xKeycode, CarbonModifier::control}));
        EXPECT_FALSE(view->recorder().isRecording());
        const QString text = QStringLiteral("Ctrl+") + QString::fromUtf8(key.name);
        EXPECT_EQ(view->field().accessibleText(), text);
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&view->field());
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(QAccessible::Name), text);
    }

    const Shortcut kept = store.shortcut(RegisteredHotkey::dictation);
    view->field().startRecording();
    // Num Lock alone (X keycode 77) is no key of a chord.
    QKeyEvent numLock(QEvent::KeyPress, Qt::Key_NumLock, Qt::ControlModifier, 77, 0, 0);
    QApplication::sendEvent(&view->field(), &numLock);
    EXPECT_TRUE(view->recorder().isRecording());
    EXPECT_EQ(view->field().accessibleText(), QStringLiteral("Press shortcut…"));
    // A press an input method made up has no key to grab.
    QKeyEvent made(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, 0, 0, 0);
    QApplication::sendEvent(&view->field(), &made);
    EXPECT_TRUE(view->recorder().isRecording());
    EXPECT_EQ(view->field().accessibleText(), QStringLiteral("This key has no key code to record"));
    EXPECT_EQ(store.shortcut(RegisteredHotkey::dictation), kept);
}

namespace {

// Every cap inside `room`, one after another, each wide enough for the text it shows, which is
// its label or the label's start and an ellipsis.
void expectFits(const KeyCapLayout& layout, const QRectF& room, const QStringList& parts)
{
    ASSERT_EQ(layout.caps.size(), parts.size());
    const QFontMetricsF metrics(layout.font);
    constexpr qreal slack = 0.01;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const KeyCapLayout::Cap& cap = layout.caps[i];
        SCOPED_TRACE(parts[i].toStdString());
        EXPECT_GE(cap.frame.left(), room.left() - slack);
        EXPECT_LE(cap.frame.right(), room.right() + slack);
        EXPECT_GE(cap.frame.top(), room.top() - slack);
        EXPECT_LE(cap.frame.bottom(), room.bottom() + slack);
        if (i > 0)
            EXPECT_LE(layout.caps[i - 1].frame.right(), cap.frame.left() + slack) << "caps overlap";
        EXPECT_LE(metrics.horizontalAdvance(cap.text) + KeyCapLayout::textPadding, cap.frame.width() + slack)
            << cap.text.toStdString() << " is clipped";
        const bool shortened = cap.text.endsWith(QChar(0x2026)) && parts[i].startsWith(cap.text.chopped(1));
        EXPECT_TRUE(cap.text == parts[i] || shortened) << cap.text.toStdString();
    }
}

} // namespace

// The longest shortcuts there are fit their field: it grows for them, and past its widest the
// caps shrink and shorten, never clipped; the name a screen reader hears stays whole.
TEST(HotkeyRecorderView, TheLongestShortcutsFitTheField)
{
    const quint32 all = CarbonModifier::all;
    const struct {
        const char* name;
        Shortcut shortcut;
    } shortcuts[] = {
        {"Super+Shift+Page Down", {121, CarbonModifier::command | CarbonModifier::shift}},
        {"four modifiers and Page Down", {121, all}},
        {"four modifiers and Keypad Multiply", {67, all}},
        {"four modifiers and a key by number", {Shortcut::rawKeyCodeBase + 255, all}},
        {"four modifiers and F13", {105, all}},
    };
    InMemoryShortcutStore store;
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* view = new HotkeyRecorderView(store, RegisteredHotkey::assistant, &window);
    layout->addWidget(view);
    window.show();
    for (const auto& c : shortcuts) {
        SCOPED_TRACE(c.name);
        store.setShortcut(RegisteredHotkey::assistant, c.shortcut);
        const HotkeyField& field = view->field();
        // The layout gives the field the width it asks for.
        EXPECT_TRUE(waitUntil([&] { return field.width() == field.sizeHint().width(); }))
            << field.width() << " of " << field.sizeHint().width();
        const QStringList parts = shortcutParts(c.shortcut.keyCode, c.shortcut.modifiers);
        EXPECT_EQ(field.accessibleText(), parts.join(QLatin1Char('+')));
        const KeyCapLayout caps = field.capLayout();
        ASSERT_NO_FATAL_FAILURE(expectFits(caps, QRectF(field.rect()), parts));
        // Within the field's widest, a shortcut shows whole.
        QFont font = field.font();
        font.setPixelSize(13);
        if (KeyCapLayout::naturalWidth(parts, font) + 16 <= HotkeyField::widestWidth) {
            QStringList shown;
            for (const KeyCapLayout::Cap& cap : caps.caps)
                shown << cap.text;
            EXPECT_EQ(shown, parts);
        }
    }

    // Labels longer than any key has, in the narrowest and the widest field.
    const QStringList longest[] = {
        {QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("Super"), QStringLiteral("Shift"),
         QStringLiteral("Hiragana/Katakana")},
        {QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("Super"), QStringLiteral("Shift"),
         QStringLiteral("Page Down")},
    };
    QFont font = view->field().font();
    font.setPixelSize(13);
    for (const QStringList& parts : longest) {
        for (const qreal width : {qreal(HotkeyField::narrowestWidth), qreal(HotkeyField::widestWidth)}) {
            SCOPED_TRACE(QString(parts.join(QLatin1Char('+')) + QStringLiteral(" in %1").arg(width)).toStdString());
            const QRectF room(8, 0, width - 16, 36);
            ASSERT_NO_FATAL_FAILURE(expectFits(KeyCapLayout::fit(parts, font, room), room, parts));
        }
    }
}
