/*
 * Stands in for the system's hot key registrar with plain members, so a test can choose which
 * calls fail, read back what is registered and send a press by hand.
 */
#pragma once

#include "platform/hotkeys/HotKeyRegistrar.h"

#include <map>
#include <set>

namespace kestrelink::test {

// Hot keys held in memory: what is registered, whether the handler is installed, and
// chords that "another program" holds.
class FakeHotKeyRegistrar : public platform::HotKeyRegistrar {
    Q_OBJECT

public:
    std::expected<void, platform::HotKeyError> installHandler() override
    {
        if (failInstall)
            return std::unexpected(platform::HotKeyError::noDisplay);
        handlerInstalled = true;
        return {};
    }

    void removeHandler() override { handlerInstalled = false; }

    std::expected<void, platform::HotKeyError> registerHotKey(quint32 id, Shortcut shortcut) override
    {
        // Counted before the checks, so refused attempts count too.
        ++registerCalls;
        if (heldElsewhere.contains({shortcut.keyCode, shortcut.modifiers}))
            return std::unexpected(platform::HotKeyError::heldByAnotherClient);
        // Only another id's equal chord is a conflict: if id 1 holds a chord, id 2 is refused it,
        // while id 1 may register it again or replace it.
        for (const auto& [otherId, other] : registered) {
            if (otherId != id && other == shortcut)
                return std::unexpected(platform::HotKeyError::alreadyRegistered);
        }
        registered[id] = shortcut;
        return {};
    }

    void unregisterHotKey(quint32 id) override { registered.erase(id); }

    void press(quint32 id) { Q_EMIT hotKeyPressed(id); }

    bool failInstall = false;
    bool handlerInstalled = false;
    int registerCalls = 0;
    std::map<quint32, Shortcut> registered;
    // Key code first, then modifiers, as registerHotKey builds the pair it looks up.
    std::set<std::pair<quint32, quint32>> heldElsewhere;
};

} // namespace kestrelink::test
