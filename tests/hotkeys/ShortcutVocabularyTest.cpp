/*
 * Pins the text and number mappings behind shortcuts: stored key codes to labels, Qt modifiers to
 * the stored mask, and a code plus mask to readable text. The expected values are literals, so a
 * changed label, modifier order or separator fails here. A stored code is looked up in the label
 * table, while one offset by Shortcut::rawKeyCodeBase goes to a replaceable layout lookup; both
 * fall back to "Key" and a number. That lookup outlives a single call, so the test that replaces
 * it must put the earlier one back.
 */
#include "core/shortcuts/ShortcutVocabulary.h"

#include <QScopeGuard>

#include <gtest/gtest.h>

using namespace kestrelink;

TEST(ShortcutVocabulary, LabelTableHoldsExactlyTheNamedKeys)
{
    // Codes do not follow label order (22 is "6", 23 is "5"), so a label cannot be worked out from
    // its neighbour. Code 0 is the A key, which means zero cannot stand for "no key".
    const std::pair<quint32, const char*> expected[] = {
        {0, "A"},     {11, "B"},    {45, "N"},     {46, "M"},     {18, "1"},   {22, "6"},
        {23, "5"},    {29, "0"},    {24, "="},     {27, "-"},     {30, "]"},   {33, "["},
        {39, "'"},    {41, ";"},    {42, "\\"},    {43, ","},     {44, "/"},   {47, "."},
        {50, "`"},    {36, "Return"}, {48, "Tab"}, {49, "Space"}, {51, "Backspace"},
        {53, "Escape"}, {122, "F1"}, {109, "F10"}, {105, "F13"}, {64, "F17"}, {90, "F20"},
        {123, "Left"}, {124, "Right"}, {125, "Down"}, {126, "Up"},
        {114, "Insert"}, {117, "Delete"}, {115, "Home"}, {119, "End"}, {116, "Page Up"},
        {121, "Page Down"}, {82, "Keypad 0"}, {92, "Keypad 9"}, {65, "Keypad Decimal"},
        {76, "Keypad Enter"}, {10, "<>"}, {93, "Yen"}, {102, "Eisu"}, {72, "Volume Up"},
    };
    // Comparing whole optionals makes a missing label an ordinary failure naming the code, with no
    // dereference of an empty value.
    for (const auto& [code, label] : expected)
        EXPECT_EQ(keyLabel(code), std::optional<QString>(QString::fromLatin1(label))) << code;
    // The list above samples 47 entries; the size check also catches an addition or removal among
    // the rest.
    EXPECT_EQ(keyCodeLabels().size(), 108);

    // The modifiers alone, and codes no key of a PC keyboard has.
    for (const quint32 code : {52u, 54u, 55u, 59u, 63u, 127u, 0xFFFFFFFFu})
        EXPECT_FALSE(keyLabel(code).has_value()) << code;
}

TEST(ShortcutVocabulary, FunctionKeysAreTheTwentyLabelledF1ToF20)
{
    ASSERT_EQ(functionKeyCodes().size(), 20);
    // Twenty codes must yield twenty distinct names, F1 to F20, so a repeated label or the letter
    // key F would leave one of them missing, even though "F" passes the prefix check.
    QSet<QString> names;
    for (const quint16 code : functionKeyCodes()) {
        const auto label = keyLabel(code);
        // Must stop the test here, because the next lines dereference the label.
        ASSERT_TRUE(label.has_value()) << code;
        EXPECT_TRUE(label->startsWith(QLatin1Char('F'))) << code;
        names.insert(*label);
    }
    for (int n = 1; n <= 20; ++n)
        EXPECT_TRUE(names.contains(QStringLiteral("F%1").arg(n))) << n;

    // 54 to 63 is ten codes, so the size and the loop together prove the set holds that range and
    // nothing else.
    ASSERT_EQ(modifierKeyCodes().size(), 10);
    for (quint16 code = 54; code <= 63; ++code)
        EXPECT_TRUE(modifierKeyCodes().contains(code)) << code;
}

TEST(ShortcutVocabulary, ShortcutTextsReadLikeLinuxShortcuts)
{
    struct Case {
        quint32 keyCode;
        quint32 modifiers;
        const char* text;
    };
    // Modifiers come out as Ctrl, Alt, Super, Shift, whatever order the mask was built in: option
    // | control with code 2 still gives "Ctrl+Alt+D".
    const Case cases[] = {
        {49, CarbonModifier::control | CarbonModifier::option, "Ctrl+Alt+Space"},
        {19, CarbonModifier::command | CarbonModifier::shift, "Super+Shift+2"},
        {39, CarbonModifier::command, "Super+'"},
        {105, 0, "F13"},
        {96, CarbonModifier::shift, "Shift+F5"},
        {40, CarbonModifier::all, "Ctrl+Alt+Super+Shift+K"},
        {2, CarbonModifier::option | CarbonModifier::control, "Ctrl+Alt+D"},
        {116, CarbonModifier::command, "Super+Page Up"},
        {117, CarbonModifier::control | CarbonModifier::shift, "Ctrl+Shift+Delete"},
        // A code without a label is named by its number, never left out.
        {127, CarbonModifier::command, "Super+Key 127"},
        // A key outside the table by the desktop's own number of it (Henkan, Pause).
        {Shortcut::rawKeyCodeBase + 100, CarbonModifier::control, "Ctrl+Key 100"},
        {Shortcut::rawKeyCodeBase + 127, CarbonModifier::command | CarbonModifier::shift, "Super+Shift+Key 127"},
        // Bits outside the four modifiers are ignored.
        {0, 0x10000 | 0x400 | CarbonModifier::control, "Ctrl+A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortcutText(c.keyCode, c.modifiers), QString::fromUtf8(c.text)) << c.text;
    // The parts are the same pieces before joining with "+", with the key last.
    EXPECT_EQ(shortcutParts(49, CarbonModifier::control | CarbonModifier::option),
              (QStringList{QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("Space")}));
    EXPECT_EQ(shortcutParts(127, CarbonModifier::command),
              (QStringList{QStringLiteral("Super"), QStringLiteral("Key 127")}));
}

TEST(ShortcutVocabulary, DisplayTextNamesMissingShortcutsAndUnlabelledKeys)
{
    struct Case {
        quint32 keyCode;
        quint32 modifiers;
        const char* text;
    };
    // 0xFFFFFFFF marks an unset shortcut and wins over the mask: even with all four modifiers the
    // result is "Not Set", not "Ctrl+Alt+Super+Shift+" and a number.
    const Case cases[] = {
        {0xFFFFFFFFu, 0, "Not Set"},
        {0xFFFFFFFFu, CarbonModifier::all, "Not Set"},
        {49, CarbonModifier::command | CarbonModifier::shift, "Super+Shift+Space"},
        {2, CarbonModifier::control | CarbonModifier::option, "Ctrl+Alt+D"},
        {105, 0, "F13"},
        {82, CarbonModifier::command, "Super+Keypad 0"},
        {127, CarbonModifier::command, "Super+Key 127"},
        {127, 0, "Key 127"},
        {0, 0x10000 | CarbonModifier::shift, "Shift+A"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shortcutDisplayText(c.keyCode, c.modifiers), QString::fromUtf8(c.text)) << c.text;
}

TEST(ShortcutVocabulary, KeyboardModifiersBecomeTheStoredMask)
{
    // Meta becomes command, the bit shown as "Super"; Control stays control, with no swap between
    // the two.
    EXPECT_EQ(carbonModifiers(Qt::MetaModifier), CarbonModifier::command);
    EXPECT_EQ(carbonModifiers(Qt::AltModifier), CarbonModifier::option);
    EXPECT_EQ(carbonModifiers(Qt::ControlModifier), CarbonModifier::control);
    EXPECT_EQ(carbonModifiers(Qt::ShiftModifier), CarbonModifier::shift);
    // Keypad and group switch have no stored bit and drop out, so a keypad press gives the same
    // mask as the main keys.
    EXPECT_EQ(carbonModifiers(Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier
                              | Qt::GroupSwitchModifier),
              CarbonModifier::control | CarbonModifier::option);
    EXPECT_EQ(carbonModifiers(Qt::KeypadModifier), 0u);
}

// A key outside the table reads as the keyboard layout names it, in every text of a shortcut;
// "Key" and its number only where the layout gives it no name, or no layout is there to ask.
// The table's keys and codes without a label never ask the layout: they keep their labels.
TEST(ShortcutVocabulary, KeysOutsideTheTableReadAsTheLayoutNamesThem)
{
    QList<quint32> asked;
    const QHash<quint32, QString> layout{{107, "Print"}, {127, "Pause"}, {135, "Menu"}, {100, "Henkan Mode"}};
    // The lookup captures locals by reference, so it must not stay installed after this test
    // returns.
    LayoutKeyNames before = setLayoutKeyNames([&](quint32 desktopKeyCode) -> std::optional<QString> {
        asked << desktopKeyCode;
        if (layout.contains(desktopKeyCode))
            return layout.value(desktopKeyCode);
        // Code 9 returns a present but empty name and other unknown codes return none; both must
        // end as a number.
        return desktopKeyCode == 9 ? std::optional<QString>(QString()) : std::nullopt;
    });
    // Declared after the captured locals, so it runs before they are destroyed, also when an
    // assertion leaves the test early.
    const auto restore = qScopeGuard([&] { setLayoutKeyNames(std::move(before)); });
    const quint32 raw = Shortcut::rawKeyCodeBase;
    struct Case {
        quint32 keyCode;
        quint32 modifiers;
        const char* text;
    };
    // The offset decides the route: raw + 127 asks the lookup for 127 and reads "Pause", while
    // plain 127 reads "Key 127".
    const Case cases[] = {
        {raw + 107, CarbonModifier::control, "Ctrl+Print"},
        {raw + 127, 0, "Pause"},
        {raw + 135, CarbonModifier::command, "Super+Menu"},
        {raw + 100, CarbonModifier::control | CarbonModifier::shift, "Ctrl+Shift+Henkan Mode"},
        // No name, or an empty one: the number.
        {raw + 8, CarbonModifier::command, "Super+Key 8"},
        {raw + 9, CarbonModifier::command, "Super+Key 9"},
        // The table's own keys, and a stored code outside both.
        {121, CarbonModifier::command | CarbonModifier::shift, "Super+Shift+Page Down"},
        {40, CarbonModifier::control, "Ctrl+K"},
        {127, CarbonModifier::command, "Super+Key 127"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shortcutText(c.keyCode, c.modifiers), QString::fromUtf8(c.text)) << c.text;
        EXPECT_EQ(shortcutDisplayText(c.keyCode, c.modifiers), QString::fromUtf8(c.text)) << c.text;
    }
    EXPECT_EQ(shortcutParts(raw + 107, CarbonModifier::control | CarbonModifier::option),
              (QStringList{QStringLiteral("Ctrl"), QStringLiteral("Alt"), QStringLiteral("Print")}));
    // The lookup receives the number with the base already subtracted; a table key such as 40 or
    // 121 appearing here would mean the table was bypassed.
    for (const quint32 code : asked)
        EXPECT_TRUE(code == 107 || code == 127 || code == 135 || code == 100 || code == 8 || code == 9) << code;

    // Without a layout to ask, the number.
    setLayoutKeyNames({});
    // The same key read "Ctrl+Print" above, so names are looked up per call and not remembered.
    EXPECT_EQ(shortcutText(raw + 107, CarbonModifier::control), QStringLiteral("Ctrl+Key 107"));
}
