#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeyCodeMap.h"

#include <gtest/gtest.h>

#include <set>

using namespace kestrelink;
using namespace kestrelink::platform;

TEST(KeyCodeMap, EveryLabelledKeyRoundTripsThroughItsXKeycode)
{
    ASSERT_EQ(keyCodeLabels().size(), 108);
    for (auto it = keyCodeLabels().cbegin(); it != keyCodeLabels().cend(); ++it) {
        const auto xKeycode = xKeycodeForKeyCode(it.key());
        ASSERT_TRUE(xKeycode.has_value()) << "no X keycode for " << it.value().toStdString();
        EXPECT_EQ(keyCodeForXKeycode(*xKeycode), it.key()) << it.value().toStdString();
    }
}

TEST(KeyCodeMap, TableIsOneToOneAndStaysInTheXKeycodeRange)
{
    std::set<quint16> codes;
    std::set<quint8> xKeycodes;
    for (const auto& [code, xKeycode] : keyCodeTable()) {
        EXPECT_TRUE(codes.insert(code).second) << "key code twice: " << code;
        EXPECT_TRUE(xKeycodes.insert(xKeycode).second) << "X keycode twice: " << int(xKeycode);
        EXPECT_GE(xKeycode, 8);
    }
}

TEST(KeyCodeMap, KeysSitWhereAPcKeyboardHasThem)
{
    // X keycodes of a standard evdev keymap (as `xmodmap -pke` prints them).
    const std::pair<quint32, quint32> cases[] = {
        {0, 38},    // a
        {39, 48},   // apostrophe
        {49, 65},   // space
        {19, 11},   // 2
        {22, 15},   // 6 (the macOS table orders 5 and 6 the other way round)
        {23, 14},   // 5
        {50, 49},   // grave
        {42, 51},   // backslash
        {36, 36},   // Return
        {48, 23},   // Tab
        {51, 22},   // BackSpace
        {53, 9},    // Escape
        {122, 67},  // F1
        {111, 96},  // F12
        {105, 191}, // F13
        {90, 198},  // F20
        {123, 113}, // Left
        {126, 111}, // Up
        {117, 119}, // Delete (forward)
        {114, 118}, // Insert
        {82, 90},   // keypad 0
        {76, 104},  // keypad Enter
        {55, 133},  // Super_L
        {54, 134},  // Super_R
        {58, 64},   // Alt_L
        {59, 37},   // Control_L
        {56, 50},   // Shift_L
        {57, 66},   // Caps_Lock
    };
    for (const auto& [code, xKeycode] : cases) {
        EXPECT_EQ(xKeycodeForKeyCode(code), std::optional<quint8>(quint8(xKeycode))) << code;
        EXPECT_EQ(keyCodeForXKeycode(xKeycode), std::optional<quint32>(code)) << xKeycode;
    }
}

TEST(KeyCodeMap, FunctionAndModifierKeysAreCovered)
{
    for (const quint16 code : functionKeyCodes())
        EXPECT_TRUE(xKeycodeForKeyCode(code).has_value()) << code;
    // Every modifier but Function has a key; Function never reaches the X server.
    for (const quint16 code : modifierKeyCodes())
        EXPECT_EQ(xKeycodeForKeyCode(code).has_value(), code != 63) << code;
}

TEST(KeyCodeMap, KeysOutsideTheTableKeepTheirXKeycode)
{
    // Henkan, Hiragana/Katakana, Muhenkan, Print, Pause, Menu and the last keycode there is.
    for (const quint32 xKeycode : {100u, 101u, 102u, 107u, 127u, 135u, 255u}) {
        SCOPED_TRACE(xKeycode);
        const std::optional<quint32> code = keyCodeForXKeycode(xKeycode);
        ASSERT_EQ(code, Shortcut::rawKeyCodeBase + xKeycode);
        EXPECT_EQ(xKeycodeForKeyCode(*code), std::optional<quint8>(quint8(xKeycode)));
        EXPECT_FALSE(keyLabel(*code).has_value());
    }
    // No keycode of the core protocol, and the code of no key.
    for (const quint32 xKeycode : {0u, 7u, 256u})
        EXPECT_FALSE(keyCodeForXKeycode(xKeycode).has_value()) << xKeycode;
    for (const quint32 code : {0xFFFFFFFFu, Shortcut::rawKeyCodeBase, Shortcut::rawKeyCodeBase + 7, Shortcut::rawKeyCodeEnd})
        EXPECT_FALSE(xKeycodeForKeyCode(code).has_value()) << code;
}

TEST(KeyCodeMap, ModifiersTranslateBothWays)
{
    struct Case {
        quint32 carbon;
        quint16 x;
    };
    const Case cases[] = {
        {CarbonModifier::command, XModifier::mod4},
        {CarbonModifier::option, XModifier::mod1},
        {CarbonModifier::control, XModifier::control},
        {CarbonModifier::shift, XModifier::shift},
        {CarbonModifier::control | CarbonModifier::option, XModifier::control | XModifier::mod1},
        {CarbonModifier::command | CarbonModifier::shift, XModifier::mod4 | XModifier::shift},
        {CarbonModifier::all,
         XModifier::mod4 | XModifier::mod1 | XModifier::control | XModifier::shift},
        {0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xModifiersForCarbon(c.carbon), c.x) << c.carbon;
        EXPECT_EQ(carbonModifiersForX(c.x), c.carbon) << c.x;
    }
    // Lock states and foreign bits are dropped in both directions.
    EXPECT_EQ(carbonModifiersForX(XModifier::lock | XModifier::mod2 | XModifier::mod4),
              CarbonModifier::command);
    EXPECT_EQ(xModifiersForCarbon(0x10000 | 0x400 | CarbonModifier::shift), XModifier::shift);
}
