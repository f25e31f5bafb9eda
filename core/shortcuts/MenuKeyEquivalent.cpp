/*
 * Turns a stored key code and Carbon mask into the key and Qt modifiers a menu item can show, or
 * into none when the key cannot be written as one plain character. The label table decides the
 * key, and each Carbon bit is carried over on its own.
 */
#include "core/shortcuts/MenuKeyEquivalent.h"

#include "core/shortcuts/Shortcut.h"
#include "core/shortcuts/ShortcutVocabulary.h"

namespace kestrelink {

std::optional<MenuKeyEquivalent> menuKeyEquivalent(quint32 keyCode, quint32 modifiers)
{
    if (keyCode == Shortcut::noKeyCode)
        return std::nullopt;
    if (functionKeyCodes().contains(static_cast<quint16>(keyCode & 0xFFFF)))
        return std::nullopt;
    const auto label = keyLabel(keyCode);
    // The length is tested before the first character is read, so an empty label is never indexed.
    if (!label || label->size() != 1 || label->at(0).unicode() >= 0x80)
        return std::nullopt;
    const QChar character = label->at(0);
    static const QString punctuation = QStringLiteral("'-=[]\\;,./`");
    if (!character.isLetterOrNumber() && !punctuation.contains(character))
        return std::nullopt;

    // Key code 0 with mask 0x300 gives "a" with Meta and Shift.
    Qt::KeyboardModifiers flags;
    if (modifiers & CarbonModifier::command)
        flags |= Qt::MetaModifier;
    if (modifiers & CarbonModifier::shift)
        flags |= Qt::ShiftModifier;
    if (modifiers & CarbonModifier::option)
        flags |= Qt::AltModifier;
    if (modifiers & CarbonModifier::control)
        flags |= Qt::ControlModifier;
    return MenuKeyEquivalent{QString(character.toLower()), flags};
}

} // namespace kestrelink
