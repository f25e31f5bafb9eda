/*
 * Maps raw registration numbers to shortcut kinds, and kinds to log names. Numbers are matched
 * case by case instead of cast, so 0 or 4 gives none and not an enum value without a name.
 */
#include "core/shortcuts/RegisteredHotkey.h"

namespace kestrelink {

std::optional<RegisteredHotkey> registeredHotkeyFromRawValue(quint32 rawValue)
{
    switch (rawValue) {
    case 1:
        return RegisteredHotkey::assistant;
    case 2:
        return RegisteredHotkey::dictation;
    case 3:
        return RegisteredHotkey::screenshot;
    default:
        return std::nullopt;
    }
}

QString logName(RegisteredHotkey kind)
{
    switch (kind) {
    case RegisteredHotkey::assistant:
        return QStringLiteral("assistant");
    case RegisteredHotkey::dictation:
        return QStringLiteral("dictation");
    case RegisteredHotkey::screenshot:
        return QStringLiteral("screenshot");
    }
    return {};
}

} // namespace kestrelink
