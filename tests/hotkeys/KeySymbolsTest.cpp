#include "core/shortcuts/Shortcut.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeySymbols.h"
#include "platform/tray/DBusMenuShortcut.h"

#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::platform;

// A key outside the table reads as the desktop's shortcut dialogs write its keysym: by name,
// with spaces, or as the character it types.
TEST(KeySymbols, AKeysymReadsByItsNameOrTheCharacterItTypes)
{
    const struct {
        xkb_keysym_t keysym;
        const char* label;
    } cases[] = {
        {XKB_KEY_Print, "Print"},
        {XKB_KEY_Pause, "Pause"},
        {XKB_KEY_Menu, "Menu"},
        {XKB_KEY_Hiragana_Katakana, "Hiragana Katakana"},
        {XKB_KEY_Muhenkan, "Muhenkan"},
        {XKB_KEY_Scroll_Lock, "Scroll Lock"},
        {XKB_KEY_XF86AudioPlay, "AudioPlay"},
        {XKB_KEY_XF86Mail, "Mail"},
        // Keys that type a character: the character, in capitals.
        {XKB_KEY_a, "A"},
        {XKB_KEY_less, "<"},
        {XKB_KEY_yen, "¥"},
        {XKB_KEY_kana_RO, "ロ"},
        {XKB_KEY_eacute, "É"},
        // The keypad's keys type one too, yet read by name.
        {XKB_KEY_KP_Separator, "KP Separator"},
        {XKB_KEY_KP_1, "KP 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(keysymLabel(c.keysym), QString::fromUtf8(c.label));
    }
    EXPECT_FALSE(keysymLabel(XKB_KEY_NoSymbol).has_value());
}

// Every key of the table has the keysym of the key its label names, whatever the layout: the
// keypad's digits as digits, not as the arrows they are without Num Lock.
TEST(KeySymbols, EveryKeyOfTheTableHasTheKeysymItsLabelNames)
{
    for (auto it = keyCodeLabels().cbegin(); it != keyCodeLabels().cend(); ++it) {
        SCOPED_TRACE(it.value().toStdString());
        const std::optional<quint32> keysym = keysymForKeyCode(it.key());
        ASSERT_TRUE(keysym.has_value());
        EXPECT_FALSE(keysymName(*keysym).isEmpty());
        // A key written as a character has the keysym of that character.
        if (it.value().size() == 1)
            EXPECT_EQ(keysymLabel(*keysym), it.value());
    }
    const struct {
        quint32 keyCode;
        xkb_keysym_t keysym;
    } named[] = {
        {96, XKB_KEY_F5},          {105, XKB_KEY_F13},          {90, XKB_KEY_F20},
        {121, XKB_KEY_Page_Down},  {116, XKB_KEY_Page_Up},      {114, XKB_KEY_Insert},
        {117, XKB_KEY_Delete},     {83, XKB_KEY_KP_1},          {82, XKB_KEY_KP_0},
        {92, XKB_KEY_KP_9},        {76, XKB_KEY_KP_Enter},      {67, XKB_KEY_KP_Multiply},
        {49, XKB_KEY_space},       {36, XKB_KEY_Return},        {51, XKB_KEY_BackSpace},
        {72, XKB_KEY_XF86AudioRaiseVolume},                     {93, XKB_KEY_yen},
        {40, XKB_KEY_k},           {39, XKB_KEY_apostrophe},    {18, XKB_KEY_1},
    };
    for (const auto& key : named) {
        SCOPED_TRACE(keyLabel(key.keyCode)->toStdString());
        EXPECT_EQ(keysymForKeyCode(key.keyCode), key.keysym);
    }
    EXPECT_FALSE(keysymForKeyCode(Shortcut::noKeyCode).has_value());
    EXPECT_FALSE(keysymForKeyCode(127).has_value()) << "a stored code of no key";
}

// A stored shortcut in the form a panel's menu reads: the modifiers by their names, then the
// key's keysym name, which names the key back.
TEST(KeySymbols, AStoredShortcutIsWrittenForAPanelsMenu)
{
    const struct {
        quint32 keyCode;
        quint32 modifiers;
        QStringList modifierNames;
        xkb_keysym_t keysym;
    } cases[] = {
        {121, CarbonModifier::command | CarbonModifier::shift, {"Super", "Shift"}, XKB_KEY_Page_Down},
        {114, CarbonModifier::control | CarbonModifier::option | CarbonModifier::shift,
         {"Control", "Alt", "Shift"}, XKB_KEY_Insert},
        {96, 0, {}, XKB_KEY_F5},
        {83, CarbonModifier::all, {"Super", "Control", "Alt", "Shift"}, XKB_KEY_KP_1},
        {40, CarbonModifier::control | CarbonModifier::option, {"Control", "Alt"}, XKB_KEY_k},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(keyLabel(c.keyCode)->toStdString());
        const QList<QStringList> written = dbusMenuShortcut(c.keyCode, c.modifiers);
        ASSERT_EQ(written.size(), 1);
        ASSERT_EQ(written[0].size(), c.modifierNames.size() + 1);
        EXPECT_EQ(written[0].mid(0, c.modifierNames.size()), c.modifierNames);
        EXPECT_EQ(xkb_keysym_from_name(written[0].last().toLatin1().constData(), XKB_KEYSYM_NO_FLAGS), c.keysym);
    }
    EXPECT_TRUE(dbusMenuShortcut(Shortcut::noKeyCode, CarbonModifier::command).isEmpty());
}
