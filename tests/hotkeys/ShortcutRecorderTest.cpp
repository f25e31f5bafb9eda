/*
 * Drives a ShortcutRecorder directly with key codes and Carbon modifier masks, without a window or
 * key events, over an in-memory store that counts writes and recording notifications.
 * beginRecording posts a start; an accepted chord, a cancel or the recorder's destruction posts
 * the matching end, while refused and ignored keys leave the recording open. The last test puts a
 * HotkeyService on the same store, to show that this pair suspends and restores the registered
 * hotkeys.
 */
#include "app/hotkeys/HotkeyService.h"
#include "core/shortcuts/ShortcutRecorder.h"
#include "tests/hotkeys/FakeHotKeyRegistrar.h"
#include "tests/hotkeys/InMemoryShortcutStore.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;
using Outcome = ShortcutRecorder::KeyOutcome;

namespace {

constexpr quint32 command = CarbonModifier::command;
constexpr quint32 shift = CarbonModifier::shift;
constexpr quint32 option = CarbonModifier::option;
constexpr quint32 control = CarbonModifier::control;

class ShortcutRecorderTest : public ::testing::Test {
protected:
    // Must stay declared before the recorder, which is built from it and posts to it when
    // destroyed during a recording; members are destroyed in reverse order.
    InMemoryShortcutStore store;
    // The short time keeps the tests that wait for a refusal hint to disappear quick.
    ShortcutRecorder recorder{store, RegisteredHotkey::assistant, nullptr, 50ms};
};

} // namespace

TEST_F(ShortcutRecorderTest, AcceptsChordsWithSuperOrCtrlAndLoneFunctionKeys)
{
    struct Case {
        const char* name;
        quint32 keyCode;
        quint32 modifiers;
    };
    const Case accepted[] = {
        {"Ctrl+K", 40, control},
        {"Super+K", 40, command},
        {"Ctrl+Alt+Space", 49, control | option},
        {"F5", 96, 0},
        {"Shift+F5", 96, shift},
        {"Super+Q (a menu chord, recorded rather than run)", 12, command},
        {"Super+keypad 0 (no label, still a key)", 82, command},
    };
    // An accepted chord ends its recording, so each case begins a new one on the same recorder.
    // The seven cases therefore add up to the seven starts and seven ends checked after the loop.
    for (const Case& c : accepted) {
        recorder.beginRecording();
        EXPECT_EQ(recorder.handleKeyPress(c.keyCode, c.modifiers), Outcome::accepted) << c.name;
        EXPECT_FALSE(recorder.isRecording()) << c.name;
        EXPECT_EQ(store.shortcut(RegisteredHotkey::assistant), (Shortcut{c.keyCode, c.modifiers}))
            << c.name;
        EXPECT_EQ(recorder.shortcut(), (Shortcut{c.keyCode, c.modifiers})) << c.name;
    }
    EXPECT_EQ(store.startsPosted, std::size(accepted));
    EXPECT_EQ(store.endsPosted, std::size(accepted));
}

TEST_F(ShortcutRecorderTest, RefusesChordsWithoutSuperOrCtrlAndKeepsListening)
{
    const Shortcut before = store.shortcut(RegisteredHotkey::assistant);
    recorder.beginRecording();
    // The u suffixes make all three pairs deduce the same type, which the braced list needs.
    // Recording began once before the loop, so each pass also shows that the previous refusal left
    // it open.
    for (const auto& [keyCode, modifiers] :
         {std::pair{40u, option | shift}, std::pair{40u, 0u}, std::pair{49u, shift}}) {
        EXPECT_EQ(recorder.handleKeyPress(keyCode, modifiers), Outcome::refused);
        EXPECT_TRUE(recorder.showRejection());
        EXPECT_TRUE(recorder.isRecording());
    }
    EXPECT_EQ(store.shortcut(RegisteredHotkey::assistant), before);
    EXPECT_EQ(store.writes, 0);
    // The hint goes away by itself; an accepted key afterwards still records.
    EXPECT_TRUE(waitUntil([&] { return !recorder.showRejection(); }));
    EXPECT_EQ(recorder.handleKeyPress(40u, control), Outcome::accepted);
}

TEST_F(ShortcutRecorderTest, EscapeCancelsAndLoneModifiersAreIgnored)
{
    const Shortcut before = store.shortcut(RegisteredHotkey::assistant);
    recorder.beginRecording();
    // Command is passed with every modifier key, a mask that gets an ordinary key accepted, so it
    // is the key code itself that makes these ignored. They raise no hint either.
    for (const quint32 modifierKey : {56u, 55u, 57u, 59u, 58u, 60u, 63u})
        EXPECT_EQ(recorder.handleKeyPress(modifierKey, command), Outcome::ignored) << modifierKey;
    EXPECT_TRUE(recorder.isRecording());
    EXPECT_FALSE(recorder.showRejection());

    // Escape cancels even with command held, so Super+Escape cannot be recorded although it has
    // one of the required modifiers.
    EXPECT_EQ(recorder.handleKeyPress(53u, command), Outcome::cancelled);
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_EQ(recorder.handleKeyPress(40u, control), Outcome::notRecording);

    recorder.beginRecording();
    EXPECT_EQ(recorder.handleKeyPress(53u, 0), Outcome::cancelled);
    EXPECT_EQ(store.shortcut(RegisteredHotkey::assistant), before);
    EXPECT_EQ(store.writes, 0);
    // Two recordings were begun and both were cancelled; the press made between them, while
    // nothing was recording, posted nothing.
    EXPECT_EQ(store.startsPosted, 2);
    EXPECT_EQ(store.endsPosted, 2);
}

// Every key press that is not recorded says why, in words the field shows as they are.
TEST_F(ShortcutRecorderTest, EveryRefusalSaysWhy)
{
    const Shortcut held{115, control | option}; // Ctrl+Alt+Home, a window manager's
    // A key outside the table is stored as the raw base plus its X keycode. It has no label, so
    // the refusal text shows that keycode: base + 107 reads as "Key 107".
    const Shortcut heldPrint{Shortcut::rawKeyCodeBase + 107, control};
    const struct {
        const char* name;
        std::optional<quint32> keyCode;
        quint32 modifiers;
        const char* says;
    } refusals[] = {
        {"no Super or Ctrl", 40, option | shift, "Use Super or Ctrl"},
        {"held by another program", held.keyCode, held.modifiers, "Ctrl+Alt+Home is held by another program"},
        {"a key outside the table, held", heldPrint.keyCode, heldPrint.modifiers, "Ctrl+Key 107 is held by another program"},
        {"no key at all", std::nullopt, control, "This key has no key code to record"},
    };
    // The predicate captures local chords by reference, so it must not be called after this test
    // returns; it is replaced further down.
    recorder.setHeldElsewhere([&](Shortcut chord) { return chord == held || chord == heldPrint; });
    recorder.beginRecording();
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        EXPECT_EQ(recorder.handleKeyPress(refusal.keyCode, refusal.modifiers), Outcome::refused);
        EXPECT_TRUE(recorder.isRecording());
        // Each refusal replaces the text of the one before, even if that hint is still showing.
        EXPECT_EQ(recorder.rejectionText(), QString::fromUtf8(refusal.says));
    }
    EXPECT_EQ(store.writes, 0);
    // The reason goes by itself; the same chord, let go of by the other program, records.
    EXPECT_TRUE(waitUntil([&] { return recorder.rejectionText().isEmpty(); }));
    // The recording is still the one begun above. Swapping the predicate is enough for the same
    // chord to pass, so the answer is asked for at the press and not kept from the start of the
    // recording.
    recorder.setHeldElsewhere([](Shortcut) { return false; });
    EXPECT_EQ(recorder.handleKeyPress(held.keyCode, held.modifiers), Outcome::accepted);
    EXPECT_EQ(store.shortcut(RegisteredHotkey::assistant), held);
}

TEST_F(ShortcutRecorderTest, OnChangeReceivesValuesInsteadOfTheStoreAndClearUnsets)
{
    std::vector<Shortcut> received;
    // With a handler set, values go to it and the store is not written. Clearing arrives there as
    // well, as noKeyCode with no modifiers, and needs no recording in progress.
    recorder.setOnChange([&](Shortcut value) { received.push_back(value); });
    recorder.beginRecording();
    EXPECT_EQ(recorder.handleKeyPress(40u, control | shift), Outcome::accepted);
    recorder.clear();
    EXPECT_EQ(received, (std::vector<Shortcut>{{40, control | shift}, {Shortcut::noKeyCode, 0}}));
    EXPECT_EQ(store.writes, 0);

    // Without a handler, the recorder writes to the store under its own kind, here dictation.
    ShortcutRecorder bound(store, RegisteredHotkey::dictation);
    bound.clear();
    EXPECT_EQ(store.shortcut(RegisteredHotkey::dictation), (Shortcut{Shortcut::noKeyCode, 0}));
    EXPECT_FALSE(bound.shortcut().isSet());
    // The field follows changes made elsewhere.
    store.setShortcut(RegisteredHotkey::dictation, Shortcut{49, control});
    // No waiting is needed, because the store emits shortcutChanged inside setShortcut.
    EXPECT_EQ(bound.shortcut(), (Shortcut{49, control}));
}

TEST(ShortcutRecorderTeardown, ARecorderDestroyedWhileRecordingGivesTheShortcutsBack)
{
    InMemoryShortcutStore store;
    auto registrar = std::make_unique<FakeHotKeyRegistrar>();
    // Taken before the move below; it stays valid while the service, which then owns the
    // registrar, is alive.
    FakeHotKeyRegistrar& fake = *registrar;
    HotkeyService service(store, std::move(registrar));
    // Only kinds with an action are registered, so this one callback accounts for the single chord
    // expected below.
    service.setCallback(RegisteredHotkey::assistant, [] {});
    service.registerAll();
    ASSERT_EQ(fake.registered.size(), 1u);

    auto recorder = std::make_unique<ShortcutRecorder>(store, RegisteredHotkey::assistant);
    recorder->beginRecording();
    recorder->beginRecording(); // a repeated focus gain is one recording
    EXPECT_TRUE(service.isSuspended());
    EXPECT_TRUE(fake.registered.empty());

    // The service counts starts against ends. Had the second beginRecording posted another start,
    // the one end sent by the destructor would leave the count at one and the hotkeys suspended.
    recorder.reset();
    EXPECT_EQ(store.startsPosted, 1);
    EXPECT_EQ(store.endsPosted, 1);
    EXPECT_FALSE(service.isSuspended());
    EXPECT_EQ(fake.registered.size(), 1u);
}
