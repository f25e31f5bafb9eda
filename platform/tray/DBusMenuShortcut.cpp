/*
 * Spells shortcuts as the press lists a DBusMenu panel parses: modifier words first, then one
 * keysym name. One overload walks a QKeySequence and finds each keysym through a local table and
 * two ranges; the other takes a stored key code and mask and leaves the lookup to the key symbol
 * helpers. Both write the modifiers in the same order and return an empty list when a key has no
 * name.
 */
#include "platform/tray/DBusMenuShortcut.h"

#include "core/shortcuts/Shortcut.h"
#include "platform/hotkeys/KeySymbols.h"

#include <xkbcommon/xkbcommon.h>

#include <array>
#include <utility>

namespace kestrelink::platform {

namespace {

// Qt's named keys that a shortcut may use, with their keysyms; the keys that type a character
// have the keysym of that character.
xkb_keysym_t keysymOf(Qt::Key key)
{
    // Matched before the ranges below. Apart from Key_Space, these Qt values lie at or above
    // Key_Escape, so the character branch does not reach them and a key dropped from here would
    // end as no symbol.
    static constexpr auto named = std::to_array<std::pair<Qt::Key, xkb_keysym_t>>({
        {Qt::Key_Return, XKB_KEY_Return},       {Qt::Key_Enter, XKB_KEY_KP_Enter},
        {Qt::Key_Escape, XKB_KEY_Escape},       {Qt::Key_Tab, XKB_KEY_Tab},
        {Qt::Key_Backtab, XKB_KEY_ISO_Left_Tab}, {Qt::Key_Backspace, XKB_KEY_BackSpace},
        {Qt::Key_Space, XKB_KEY_space},         {Qt::Key_Insert, XKB_KEY_Insert},
        {Qt::Key_Delete, XKB_KEY_Delete},       {Qt::Key_Home, XKB_KEY_Home},
        {Qt::Key_End, XKB_KEY_End},             {Qt::Key_PageUp, XKB_KEY_Page_Up},
        {Qt::Key_PageDown, XKB_KEY_Page_Down},  {Qt::Key_Left, XKB_KEY_Left},
        {Qt::Key_Right, XKB_KEY_Right},         {Qt::Key_Up, XKB_KEY_Up},
        {Qt::Key_Down, XKB_KEY_Down},           {Qt::Key_Print, XKB_KEY_Print},
        {Qt::Key_Pause, XKB_KEY_Pause},         {Qt::Key_Menu, XKB_KEY_Menu},
    });
    for (const auto& [qtKey, keysym] : named) {
        if (qtKey == key)
            return keysym;
    }
    // Both sets number F1 to F35 without gaps, so the offset carries over: Key_F5 is 4 past Key_F1
    // and gives the keysym 4 past XKB_KEY_F1, named "F5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return XKB_KEY_F1 + (key - Qt::Key_F1);
    // Qt names a character key by its upper-case letter; the key's own keysym is the
    // unshifted one.
    if (key > 0 && key < Qt::Key_Escape)
        return xkb_utf32_to_keysym(QChar::toLower(char32_t(key)));
    return XKB_KEY_NoSymbol;
}

} // namespace

QList<QStringList> dbusMenuShortcut(const QKeySequence& sequence)
{
    QList<QStringList> presses;
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[i];
        const xkb_keysym_t keysym = keysymOf(combination.key());
        std::array<char, 64> name{};
        // One press without a name also drops the presses already gathered, since a partial
        // sequence would show a different shortcut.
        if (keysym == XKB_KEY_NoSymbol || xkb_keysym_get_name(keysym, name.data(), name.size()) <= 0)
            return {};
        QStringList press;
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        if (modifiers & Qt::MetaModifier)
            press << QStringLiteral("Super");
        if (modifiers & Qt::ControlModifier)
            press << QStringLiteral("Control");
        if (modifiers & Qt::AltModifier)
            press << QStringLiteral("Alt");
        if (modifiers & Qt::ShiftModifier)
            press << QStringLiteral("Shift");
        press << QString::fromLatin1(name.data());
        presses << press;
    }
    return presses;
}

QList<QStringList> dbusMenuShortcut(quint32 keyCode, quint32 carbonModifiers)
{
    const std::optional<quint32> keysym = keysymForKeyCode(keyCode);
    const QString name = keysym ? keysymName(*keysym) : QString();
    if (name.isEmpty())
        return {};
    QStringList press;
    // Command becomes Super and Option becomes Alt: command and shift with a key named "k" give
    // "Super", "Shift", "k".
    if (carbonModifiers & CarbonModifier::command)
        press << QStringLiteral("Super");
    if (carbonModifiers & CarbonModifier::control)
        press << QStringLiteral("Control");
    if (carbonModifiers & CarbonModifier::option)
        press << QStringLiteral("Alt");
    if (carbonModifiers & CarbonModifier::shift)
        press << QStringLiteral("Shift");
    press << name;
    return {press};
}

} // namespace kestrelink::platform
