/*
 * Checks menuKeyEquivalent, which turns a stored key code and Carbon modifier mask into a menu key
 * with Qt modifiers, or into an empty optional. Keys that type a visible character give a result;
 * named keys, function keys, unlabelled keys and the unset code give none, whatever modifiers come
 * with them.
 */
#include "core/shortcuts/MenuKeyEquivalent.h"
#include "core/shortcuts/Shortcut.h"

#include <gtest/gtest.h>

using namespace kestrelink;

namespace {
constexpr quint32 command = CarbonModifier::command;
constexpr quint32 shift = CarbonModifier::shift;
constexpr quint32 option = CarbonModifier::option;
constexpr quint32 control = CarbonModifier::control;
} // namespace

TEST(MenuKeyEquivalent, PlainCharacterKeysBecomeLowerCaseMenuKeysWithTheirModifiers)
{
    struct Case {
        quint32 keyCode;
        quint32 modifiers;
        const char* key;
        Qt::KeyboardModifiers flags;
    };
    // Key code 0 is the A key, so zero must not be read as unset; that is the job of
    // Shortcut::noKeyCode. Carbon command becomes Qt's MetaModifier and Carbon control its
    // ControlModifier.
    const Case cases[] = {
        {40, control | option, "k", Qt::ControlModifier | Qt::AltModifier},
        {18, command | shift, "1", Qt::MetaModifier | Qt::ShiftModifier},
        {39, command, "'", Qt::MetaModifier},
        {0, 0, "a", {}},
        {50, command, "`", Qt::MetaModifier},
        {42, control, "\\", Qt::ControlModifier},
        {47, shift | option, ".", Qt::ShiftModifier | Qt::AltModifier},
        // Bits outside the four modifiers are ignored.
        {19, command | 0x10000 | 0x400, "2", Qt::MetaModifier},
    };
    for (const Case& c : cases) {
        const auto equivalent = menuKeyEquivalent(c.keyCode, c.modifiers);
        // Stops the test on an empty result, because the next two checks dereference the optional.
        ASSERT_TRUE(equivalent.has_value()) << c.keyCode;
        EXPECT_EQ(equivalent->key, QString::fromLatin1(c.key)) << c.keyCode;
        EXPECT_EQ(equivalent->modifiers, c.flags) << c.keyCode;
    }
}

TEST(MenuKeyEquivalent, NamedKeysFunctionKeysAndUnsetShortcutsGiveNone)
{
    // A modifier does not rescue a key that has no menu form: F1 fails with command just as F5
    // fails with none.
    const std::pair<quint32, quint32> cases[] = {
        {49, command},                // Space
        {36, command},                // Return
        {123, command},               // Left
        {53, control},                // Escape
        {96, 0},                      // F5
        {122, command},               // F1
        {0x10000 | 96, command},      // low 16 bits name F5
        {10, command},                // a key without a label
        {82, command},                // keypad 0 has no label
        {Shortcut::noKeyCode, command},
    };
    for (const auto& [keyCode, modifiers] : cases)
        EXPECT_FALSE(menuKeyEquivalent(keyCode, modifiers).has_value()) << keyCode;
}
