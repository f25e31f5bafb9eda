/*
 * Serves the shell's settings calls from two stores: the shortcuts and the onboarding flag are
 * read from SettingsManager, while the icon style, the window frames and the free keyed values are
 * read from and written to UserDefaults. No value is kept here, so a getter asks its store again
 * on each call. Shortcut changes travel the other way: the constructor listens to
 * NotificationCenter and passes the matching posts on to the callbacks that
 * observeMenuShortcutChanges has collected.
 */
#include "app/shell/SettingsShellBinding.h"

#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"

namespace kestrelink {

SettingsShellBinding::SettingsShellBinding(SettingsManager& settings, UserDefaults& defaults,
                                           NotificationCenter& notifications, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_defaults(defaults)
{
    // With this as the context object, the connection ends when the binding is destroyed.
    connect(&notifications, &NotificationCenter::posted, this, [this](const QString& name) {
        if (name != SettingsNotification::hotkeyChanged() && name != SettingsNotification::screenshotHotkeyChanged()
            && name != SettingsNotification::dictationHotkeyChanged())
            return;
        // Callbacks run in the order they were added and aren't told which shortcut changed, so
        // they have to read the chords again. None may add another callback from here, because
        // growing the vector would invalidate this loop's iterators.
        for (const auto& observer : m_shortcutObservers)
            observer();
    });
}

QString SettingsShellBinding::appIconStyleKey()
{
    return QStringLiteral("appIconStyle");
}

bool SettingsShellBinding::hasCompletedOnboarding() const
{
    return m_settings.hasCompletedOnboarding();
}

HotkeyChord SettingsShellBinding::assistantShortcut() const
{
    return {m_settings.hotkeyKeyCode(), m_settings.hotkeyModifiers()};
}

HotkeyChord SettingsShellBinding::screenshotShortcut() const
{
    return {m_settings.screenshotHotkeyKeyCode(), m_settings.screenshotHotkeyModifiers()};
}

HotkeyChord SettingsShellBinding::dictationShortcut() const
{
    return {m_settings.dictationHotkeyKeyCode(), m_settings.dictationHotkeyModifiers()};
}

std::optional<QString> SettingsShellBinding::appIconStyle() const
{
    return m_defaults.string(appIconStyleKey());
}

void SettingsShellBinding::setAppIconStyle(const QString& rawValue)
{
    m_defaults.set(appIconStyleKey(), rawValue);
}

std::optional<QByteArray> SettingsShellBinding::windowFrame(const QString& autosaveName) const
{
    return m_defaults.data(autosaveName);
}

void SettingsShellBinding::setWindowFrame(const QString& autosaveName, const QByteArray& frame)
{
    // An unchanged frame is not written again. The name is used as the key as it stands, in the
    // same key space as the icon style and the keyed values below, so it must differ from theirs.
    if (m_defaults.data(autosaveName) == frame)
        return;
    m_defaults.set(autosaveName, frame);
}

void SettingsShellBinding::observeMenuShortcutChanges(std::function<void()> onChange)
{
    // Callbacks are never removed, and one added twice runs twice per change; whatever a callback
    // captures must stay valid as long as this object can receive posts.
    m_shortcutObservers.push_back(std::move(onChange));
}

bool SettingsShellBinding::boolValue(const QString& key) const
{
    return m_defaults.boolReading(key);
}

void SettingsShellBinding::setBool(const QString& key, bool value)
{
    m_defaults.set(key, value);
}

std::optional<QString> SettingsShellBinding::stringValue(const QString& key) const
{
    return m_defaults.string(key);
}

void SettingsShellBinding::setString(const QString& key, const QString& value)
{
    m_defaults.set(key, value);
}

} // namespace kestrelink
