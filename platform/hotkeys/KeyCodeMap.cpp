#include "platform/hotkeys/KeyCodeMap.h"

#include "core/shortcuts/Shortcut.h"

#include <array>

namespace kestrelink::platform {

namespace {

// The range of keycodes the core protocol has.
constexpr quint32 firstXKeycode = 8;
constexpr quint32 lastXKeycode = 255;

constexpr quint8 x(int evdevCode)
{
    return static_cast<quint8>(evdevCode + 8);
}

// Stored key code -> X keycode of the key in the same place on a PC keyboard.
constexpr auto table = std::to_array<std::pair<quint16, quint8>>({
    // Letters.
    {0, x(30)},   {1, x(31)},   {2, x(32)},   {3, x(33)},   {4, x(35)},   {5, x(34)},
    {6, x(44)},   {7, x(45)},   {8, x(46)},   {9, x(47)},   {11, x(48)},  {12, x(16)},
    {13, x(17)},  {14, x(18)},  {15, x(19)},  {16, x(21)},  {17, x(20)},  {31, x(24)},
    {32, x(22)},  {34, x(23)},  {35, x(25)},  {37, x(38)},  {38, x(36)},  {40, x(37)},
    {45, x(49)},  {46, x(50)},
    // Digits of the main row.
    {18, x(2)},   {19, x(3)},   {20, x(4)},   {21, x(5)},   {23, x(6)},   {22, x(7)},
    {26, x(8)},   {28, x(9)},   {25, x(10)},  {29, x(11)},
    // Punctuation.
    {27, x(12)},  {24, x(13)},  {33, x(26)},  {30, x(27)},  {41, x(39)},  {39, x(40)},
    {50, x(41)},  {42, x(43)},  {43, x(51)},  {47, x(52)},  {44, x(53)},  {10, x(86)},
    // Named keys: Return, Tab, Space, Backspace, Escape.
    {36, x(28)},  {48, x(15)},  {49, x(57)},  {51, x(14)},  {53, x(1)},
    // Modifier keys: right and left Super, Shift, Caps Lock, Alt, Ctrl, right Shift,
    // right Alt, right Ctrl.
    {54, x(126)}, {55, x(125)}, {56, x(42)},  {57, x(58)},  {58, x(56)},  {59, x(29)},
    {60, x(54)},  {61, x(100)}, {62, x(97)},
    // F1 to F20.
    {122, x(59)}, {120, x(60)}, {99, x(61)},  {118, x(62)}, {96, x(63)},  {97, x(64)},
    {98, x(65)},  {100, x(66)}, {101, x(67)}, {109, x(68)}, {103, x(87)}, {111, x(88)},
    {105, x(183)}, {107, x(184)}, {113, x(185)}, {106, x(186)}, {64, x(187)}, {79, x(188)},
    {80, x(189)}, {90, x(190)},
    // Keypad.
    {65, x(83)},  {67, x(55)},  {69, x(78)},  {75, x(98)},  {76, x(96)},  {78, x(74)},
    {81, x(117)}, {82, x(82)},  {83, x(79)},  {84, x(80)},  {85, x(81)},  {86, x(75)},
    {87, x(76)},  {88, x(77)},  {89, x(71)},  {91, x(72)},  {92, x(73)},  {95, x(95)},
    // Sound keys: volume up, volume down, mute.
    {72, x(115)}, {73, x(114)}, {74, x(113)},
    // Japanese keys: Yen, Ro (underscore), Eisu, Kana.
    {93, x(124)}, {94, x(89)},  {102, x(123)}, {104, x(122)},
    // Navigation: Insert (where the other layout has Help), Home, Page Up, Delete, End,
    // Page Down and the arrows.
    {114, x(110)}, {115, x(102)}, {116, x(104)}, {117, x(111)}, {119, x(107)}, {121, x(109)},
    {123, x(105)}, {124, x(106)}, {125, x(108)}, {126, x(103)},
});

} // namespace

std::span<const std::pair<quint16, quint8>> keyCodeTable()
{
    return table;
}

std::optional<quint8> xKeycodeForKeyCode(quint32 keyCode)
{
    for (const auto& [code, xKeycode] : table) {
        if (code == keyCode)
            return xKeycode;
    }
    if (keyCode >= Shortcut::rawKeyCodeBase + firstXKeycode && keyCode < Shortcut::rawKeyCodeEnd)
        return static_cast<quint8>(keyCode - Shortcut::rawKeyCodeBase);
    return std::nullopt;
}

std::optional<quint32> keyCodeForXKeycode(quint32 xKeycode)
{
    for (const auto& [code, candidate] : table) {
        if (candidate == xKeycode)
            return code;
    }
    if (xKeycode >= firstXKeycode && xKeycode <= lastXKeycode)
        return Shortcut::rawKeyCodeBase + xKeycode;
    return std::nullopt;
}

quint16 xModifiersForCarbon(quint32 carbonModifiers)
{
    quint16 state = 0;
    if (carbonModifiers & CarbonModifier::command)
        state |= XModifier::mod4;
    if (carbonModifiers & CarbonModifier::option)
        state |= XModifier::mod1;
    if (carbonModifiers & CarbonModifier::control)
        state |= XModifier::control;
    if (carbonModifiers & CarbonModifier::shift)
        state |= XModifier::shift;
    return state;
}

quint32 carbonModifiersForX(quint16 xState)
{
    quint32 mask = 0;
    if (xState & XModifier::mod4)
        mask |= CarbonModifier::command;
    if (xState & XModifier::mod1)
        mask |= CarbonModifier::option;
    if (xState & XModifier::control)
        mask |= CarbonModifier::control;
    if (xState & XModifier::shift)
        mask |= CarbonModifier::shift;
    return mask;
}

} // namespace kestrelink::platform
