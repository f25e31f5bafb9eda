#include "platform/hotkeys/KeySymbols.h"

#include "core/shortcuts/Shortcut.h"
#include "core/shortcuts/ShortcutVocabulary.h"
#include "platform/hotkeys/KeyCodeMap.h"

#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <utility>

namespace kestrelink::platform {

namespace {

// The keysyms of the keys the table names by a word: the key a label names, as X names it.
constexpr auto namedKeysyms = std::to_array<std::pair<quint16, xkb_keysym_t>>({
    {36, XKB_KEY_Return},
    {48, XKB_KEY_Tab},
    {49, XKB_KEY_space},
    {51, XKB_KEY_BackSpace},
    {53, XKB_KEY_Escape},
    {123, XKB_KEY_Left},
    {124, XKB_KEY_Right},
    {125, XKB_KEY_Down},
    {126, XKB_KEY_Up},
    {114, XKB_KEY_Insert},
    {117, XKB_KEY_Delete},
    {115, XKB_KEY_Home},
    {119, XKB_KEY_End},
    {116, XKB_KEY_Page_Up},
    {121, XKB_KEY_Page_Down},
    {10, XKB_KEY_less},
    // The keypad's digits with Num Lock on, as their labels say, not its arrows.
    {82, XKB_KEY_KP_0},
    {83, XKB_KEY_KP_1},
    {84, XKB_KEY_KP_2},
    {85, XKB_KEY_KP_3},
    {86, XKB_KEY_KP_4},
    {87, XKB_KEY_KP_5},
    {88, XKB_KEY_KP_6},
    {89, XKB_KEY_KP_7},
    {91, XKB_KEY_KP_8},
    {92, XKB_KEY_KP_9},
    {65, XKB_KEY_KP_Decimal},
    {67, XKB_KEY_KP_Multiply},
    {69, XKB_KEY_KP_Add},
    {75, XKB_KEY_KP_Divide},
    {76, XKB_KEY_KP_Enter},
    {78, XKB_KEY_KP_Subtract},
    {81, XKB_KEY_KP_Equal},
    {95, XKB_KEY_KP_Separator},
    {72, XKB_KEY_XF86AudioRaiseVolume},
    {73, XKB_KEY_XF86AudioLowerVolume},
    {74, XKB_KEY_XF86AudioMute},
    // The Japanese keys: the yen sign, the kana ro the key is named after, and the two input
    // mode keys.
    {93, XKB_KEY_yen},
    {94, XKB_KEY_kana_RO},
    {102, XKB_KEY_Eisu_toggle},
    {104, XKB_KEY_Kana_Lock},
});

bool isKeypadKeysym(xkb_keysym_t keysym)
{
    return keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_Equal;
}

std::optional<xkb_keysym_t> tableKeysym(quint32 keyCode)
{
    for (const auto& [code, keysym] : namedKeysyms) {
        if (code == keyCode)
            return keysym;
    }
    const std::optional<QString> label = keyLabel(keyCode);
    if (!label)
        return std::nullopt;
    if (keyCode <= 0xFFFFu && functionKeyCodes().contains(quint16(keyCode))) {
        bool number = false;
        const int n = label->mid(1).toInt(&number);
        return number ? std::optional<xkb_keysym_t>(XKB_KEY_F1 + xkb_keysym_t(n - 1)) : std::nullopt;
    }
    // The label is the character the key types; the key's own keysym is the unshifted one.
    if (label->size() == 1) {
        const xkb_keysym_t keysym = xkb_utf32_to_keysym(QChar::toLower(char32_t(label->front().unicode())));
        if (keysym != XKB_KEY_NoSymbol)
            return keysym;
    }
    return std::nullopt;
}

} // namespace

std::optional<quint32> layoutKeysym(quint32 xKeycode)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (xKeycode < setup->min_keycode || xKeycode > setup->max_keycode)
        return std::nullopt;
    // The core protocol's mapping of one key: its first keysym is the first layout's, unshifted.
    const xcb_get_keyboard_mapping_cookie_t cookie =
        xcb_get_keyboard_mapping(connection, xcb_keycode_t(xKeycode), 1);
    const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
        xcb_get_keyboard_mapping_reply(connection, cookie, nullptr), &std::free);
    if (!reply || reply->keysyms_per_keycode == 0 || xcb_get_keyboard_mapping_keysyms_length(reply.get()) < 1)
        return std::nullopt;
    const xcb_keysym_t keysym = xcb_get_keyboard_mapping_keysyms(reply.get())[0];
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    return keysym;
}

std::optional<QString> keysymLabel(quint32 keysym)
{
    if (keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    // A key that types a character reads as that character, as the table's keys do; the
    // keypad's keys type one too, but read by their name.
    const char32_t typed = xkb_keysym_to_utf32(keysym);
    if (typed != 0 && !isKeypadKeysym(keysym) && QChar::isPrint(typed) && !QChar::isSpace(typed)) {
        const char32_t upper = QChar::toUpper(typed);
        return QString::fromUcs4(&upper, 1);
    }
    QString name = keysymName(keysym);
    if (name.isEmpty())
        return std::nullopt;
    if (name.startsWith(QLatin1String("XF86")) && name.size() > 4)
        name.remove(0, 4);
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    return name;
}

QString keysymName(quint32 keysym)
{
    std::array<char, 64> name{};
    if (xkb_keysym_get_name(keysym, name.data(), name.size()) <= 0)
        return {};
    return QString::fromLatin1(name.data());
}

std::optional<QString> layoutKeyName(quint32 xKeycode)
{
    const std::optional<quint32> keysym = layoutKeysym(xKeycode);
    return keysym ? keysymLabel(*keysym) : std::nullopt;
}

std::optional<quint32> keysymForKeyCode(quint32 keyCode)
{
    if (keyCode >= Shortcut::rawKeyCodeBase && keyCode < Shortcut::rawKeyCodeEnd) {
        const std::optional<quint8> xKeycode = xKeycodeForKeyCode(keyCode);
        return xKeycode ? layoutKeysym(*xKeycode) : std::nullopt;
    }
    return tableKeysym(keyCode);
}

} // namespace kestrelink::platform
