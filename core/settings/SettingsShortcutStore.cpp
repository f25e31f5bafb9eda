/*
 * Adapts the settings object to the shortcut interface. Reads and writes go straight to
 * `SettingsManager`, and changes come back as notifications, which are translated into signals.
 * The settings object must post to the same notification center that is passed here, or its
 * changes would go unheard.
 */
#include "core/settings/SettingsShortcutStore.h"

#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"

namespace kestrelink {

// Both references are kept, not owned, so the settings and the center must outlive this object.
SettingsShortcutStore::SettingsShortcutStore(SettingsManager& settings,
                                             NotificationCenter& notifications, QObject* parent)
    : ShortcutStore(parent)
    , m_settings(settings)
    , m_notifications(notifications)
{
    // Direct connection: the notification center delivers synchronously, and so must we.
    connect(&notifications, &NotificationCenter::posted, this,
            &SettingsShortcutStore::notificationPosted, Qt::DirectConnection);
}

Shortcut SettingsShortcutStore::shortcut(RegisteredHotkey kind) const
{
    switch (kind) {
    case RegisteredHotkey::assistant:
        return {m_settings.hotkeyKeyCode(), m_settings.hotkeyModifiers()};
    case RegisteredHotkey::dictation:
        return {m_settings.dictationHotkeyKeyCode(), m_settings.dictationHotkeyModifiers()};
    case RegisteredHotkey::screenshot:
        return {m_settings.screenshotHotkeyKeyCode(), m_settings.screenshotHotkeyModifiers()};
    }
    return {};
}

// Emits nothing itself. The pair setter posts one notification after storing both halves, and
// `notificationPosted` turns that into `shortcutChanged`, so changes made directly on the settings
// object are reported in the same way.
void SettingsShortcutStore::setShortcut(RegisteredHotkey kind, Shortcut shortcut)
{
    switch (kind) {
    case RegisteredHotkey::assistant:
        m_settings.setHotkey(shortcut.keyCode, shortcut.modifiers);
        break;
    case RegisteredHotkey::dictation:
        m_settings.setDictationHotkey(shortcut.keyCode, shortcut.modifiers);
        break;
    case RegisteredHotkey::screenshot:
        m_settings.setScreenshotHotkey(shortcut.keyCode, shortcut.modifiers);
        break;
    }
}

// The `recordingStarted` signal follows from this post by way of `notificationPosted`, so anything
// else that posts the same name triggers it too.
void SettingsShortcutStore::postRecordingStarted()
{
    m_notifications.post(SettingsNotification::hotkeyRecordingStarted());
}

void SettingsShortcutStore::postRecordingEnded()
{
    m_notifications.post(SettingsNotification::hotkeyRecordingEnded());
}

// The center reports each posted name here, so names that have no signal, such as
// `recordingThemeChanged`, fall through without effect.
void SettingsShortcutStore::notificationPosted(const QString& name)
{
    if (name == SettingsNotification::hotkeyChanged())
        Q_EMIT shortcutChanged(RegisteredHotkey::assistant);
    else if (name == SettingsNotification::dictationHotkeyChanged())
        Q_EMIT shortcutChanged(RegisteredHotkey::dictation);
    else if (name == SettingsNotification::screenshotHotkeyChanged())
        Q_EMIT shortcutChanged(RegisteredHotkey::screenshot);
    else if (name == SettingsNotification::hotkeyRecordingStarted())
        Q_EMIT recordingStarted();
    else if (name == SettingsNotification::hotkeyRecordingEnded())
        Q_EMIT recordingEnded();
}

} // namespace kestrelink
