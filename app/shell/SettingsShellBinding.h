/*
 * Implements the ShellSettings interface on top of stores that it borrows, so that code holding
 * the interface needs neither store's type. Values pass straight through to those stores, and the
 * one state of its own is the list of shortcut callbacks.
 */
#pragma once

#include "core/shell/ShellSettings.h"

#include <QObject>

#include <vector>

namespace kestrelink {

class NotificationCenter;
class SettingsManager;
class UserDefaults;

// The shell's view of the application's settings object, its defaults store and its
// notifications.
class SettingsShellBinding : public QObject, public ShellSettings {
    Q_OBJECT
public:
    // Both stores are kept by reference and must outlive this object; the notification centre is
    // used only to connect and is not kept.
    SettingsShellBinding(SettingsManager& settings, UserDefaults& defaults,
                         NotificationCenter& notifications, QObject* parent = nullptr);

    bool hasCompletedOnboarding() const override;
    HotkeyChord assistantShortcut() const override;
    HotkeyChord dictationShortcut() const override;
    HotkeyChord screenshotShortcut() const override;
    std::optional<QString> appIconStyle() const override;
    void setAppIconStyle(const QString& rawValue) override;
    std::optional<QByteArray> windowFrame(const QString& autosaveName) const override;
    void setWindowFrame(const QString& autosaveName, const QByteArray& frame) override;
    void observeMenuShortcutChanges(std::function<void()> onChange) override;

    bool boolValue(const QString& key) const override;
    void setBool(const QString& key, bool value) override;
    std::optional<QString> stringValue(const QString& key) const override;
    void setString(const QString& key, const QString& value) override;

    // The key of the stored icon style.
    static QString appIconStyleKey();

private:
    SettingsManager& m_settings;
    UserDefaults& m_defaults;
    // Filled by observeMenuShortcutChanges and run when one of the three shortcut notifications is
    // posted.
    std::vector<std::function<void()>> m_shortcutObservers;
};

} // namespace kestrelink
