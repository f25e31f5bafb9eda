#pragma once

#include "core/shortcuts/ShortcutStore.h"

namespace kestrelink {

class NotificationCenter;
class SettingsManager;

// The three global shortcuts as the settings object keeps them, and the notifications posted
// around them, for the hotkey service and the shortcut recorder.
class SettingsShortcutStore final : public ShortcutStore {
    Q_OBJECT
public:
    SettingsShortcutStore(SettingsManager& settings, NotificationCenter& notifications,
                          QObject* parent = nullptr);

    Shortcut shortcut(RegisteredHotkey kind) const override;
    void setShortcut(RegisteredHotkey kind, Shortcut shortcut) override;
    void postRecordingStarted() override;
    void postRecordingEnded() override;

private:
    void notificationPosted(const QString& name);

    SettingsManager& m_settings;
    NotificationCenter& m_notifications;
};

} // namespace kestrelink
