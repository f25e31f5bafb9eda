/*
 * Passes the shell's hotkey calls on to the hotkey service, matching the shell's enum to the
 * service's by name, and bundles the key-label functions into a struct of callables. The service
 * is held by reference and has to outlive the binding.
 */
#include "app/hotkeys/HotkeyShellBinding.h"

#include "app/hotkeys/HotkeyService.h"
#include "core/shortcuts/ShortcutVocabulary.h"

namespace kestrelink {

HotkeyShellBinding::HotkeyShellBinding(HotkeyService& service)
    : m_service(service)
{
}

void HotkeyShellBinding::setCallback(ShellHotkey hotkey, std::function<void()> callback)
{
    RegisteredHotkey kind = RegisteredHotkey::assistant;
    switch (hotkey) {
    case ShellHotkey::assistant:
        kind = RegisteredHotkey::assistant;
        break;
    case ShellHotkey::dictation:
        kind = RegisteredHotkey::dictation;
        break;
    case ShellHotkey::screenshot:
        kind = RegisteredHotkey::screenshot;
        break;
    }
    m_service.setCallback(kind, std::move(callback));
}

void HotkeyShellBinding::registerAll()
{
    m_service.registerAll();
}

KeyLabelLookup HotkeyShellBinding::keyLabels()
{
    KeyLabelLookup lookup;
    lookup.label = [](std::uint32_t keyCode) { return keyLabel(keyCode); };
    lookup.isFunctionKey = [](std::uint32_t keyCode) {
        // The range is checked before the cast: 0x1007A would otherwise be cut to 0x007A and be
        // looked up as a different key.
        return keyCode <= 0xFFFFu && functionKeyCodes().contains(quint16(keyCode));
    };
    lookup.shortcutText = [](std::uint32_t keyCode, std::uint32_t modifiers) { return shortcutText(keyCode, modifiers); };
    return lookup;
}

} // namespace kestrelink
