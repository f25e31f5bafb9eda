/*
 * Reduces a stored shortcut to the one character and the modifier set that a menu item can carry.
 * A chain of checks returns none as soon as the key turns out to be unsuitable, and only a label
 * that passes them all is turned into a result.
 */
#include "core/shell/MenuKeyEquivalent.h"

namespace kestrelink {

namespace {

bool isMenuPunctuation(char32_t c)
{
    switch (c) {
    case U'\'':
    case U'-':
    case U'=':
    case U'[':
    case U']':
    case U'\\':
    case U';':
    case U',':
    case U'.':
    case U'/':
    case U'`':
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<MenuKeyEquivalent> menuKeyEquivalent(std::uint32_t keyCode, std::uint32_t modifiers,
                                                   const KeyLabelLookup& labels)
{
    if (keyCode == 0xFFFFFFFFu)
        return std::nullopt;
    // This lookup gets only the low 16 bits of the code, whereas the label lookup below gets all
    // of it.
    if (labels.isFunctionKey && labels.isFunctionKey(keyCode & 0xFFFFu))
        return std::nullopt;
    if (!labels.label)
        return std::nullopt;
    const std::optional<QString> label = labels.label(keyCode);
    if (!label)
        return std::nullopt;
    const bool space = *label == QLatin1String("Space");
    // "Page Down" is turned away here, while "Space" passes and is replaced by its character.
    if (label->size() != 1 && !space)
        return std::nullopt;
    const QChar c = space ? QLatin1Char(' ') : label->front();
    if (c.unicode() >= 0x80)
        return std::nullopt;
    const char32_t ascii = c.unicode();
    const bool letterOrDigit = (ascii >= U'a' && ascii <= U'z') || (ascii >= U'A' && ascii <= U'Z')
        || (ascii >= U'0' && ascii <= U'9');
    if (!letterOrDigit && !isMenuPunctuation(ascii) && !space)
        return std::nullopt;

    MenuKeyEquivalent result;
    // The label "A" becomes "a"; Shift is carried by the modifiers alone.
    result.key = c.toLower();
    // The stored mask numbers its bits differently, so they are translated one by one: 0x300,
    // Command with Shift, becomes 3. Other bits are dropped.
    if (modifiers & HotkeyModifierMask::command)
        result.modifiers |= MenuKeyEquivalent::command;
    if (modifiers & HotkeyModifierMask::shift)
        result.modifiers |= MenuKeyEquivalent::shift;
    if (modifiers & HotkeyModifierMask::option)
        result.modifiers |= MenuKeyEquivalent::option;
    if (modifiers & HotkeyModifierMask::control)
        result.modifiers |= MenuKeyEquivalent::control;
    return result;
}

} // namespace kestrelink
