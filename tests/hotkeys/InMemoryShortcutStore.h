#pragma once

#include "core/shortcuts/ShortcutStore.h"

#include <map>

namespace kestrelink::test {

// The stored shortcuts in memory, starting from the product's defaults, with the
// notifications delivered synchronously as the settings object delivers them.
class InMemoryShortcutStore : public ShortcutStore {
    Q_OBJECT

public:
    InMemoryShortcutStore()
    {
        m_values[RegisteredHotkey::assistant] = Shortcut{39, 256};
        m_values[RegisteredHotkey::dictation] = Shortcut{49, 6144};
        m_values[RegisteredHotkey::screenshot] = Shortcut{19, 768};
    }

    Shortcut shortcut(RegisteredHotkey kind) const override { return m_values.at(kind); }

    void setShortcut(RegisteredHotkey kind, Shortcut shortcut) override
    {
        m_values[kind] = shortcut;
        ++writes;
        Q_EMIT shortcutChanged(kind);
    }

    void postRecordingStarted() override
    {
        ++startsPosted;
        Q_EMIT recordingStarted();
    }

    void postRecordingEnded() override
    {
        ++endsPosted;
        Q_EMIT recordingEnded();
    }

    int writes = 0;
    int startsPosted = 0;
    int endsPosted = 0;

private:
    std::map<RegisteredHotkey, Shortcut> m_values;
};

} // namespace kestrelink::test
