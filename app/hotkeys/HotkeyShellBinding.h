#pragma once

#include "app/shell/ShellServices.h"

namespace kestrelink {

class HotkeyService;

// The shell's view of the global-shortcut service, and the key-code tables the status menu
// takes its key equivalents from.
class HotkeyShellBinding : public ShellHotkeys {
public:
    explicit HotkeyShellBinding(HotkeyService& service);

    void setCallback(ShellHotkey hotkey, std::function<void()> callback) override;
    void registerAll() override;

    static KeyLabelLookup keyLabels();

private:
    HotkeyService& m_service;
};

} // namespace kestrelink
