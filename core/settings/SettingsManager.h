#pragma once

#include "core/ai/AIProvider.h"
#include "core/assistant/QuickAction.h"
#include "core/assistant/RephrasePrompt.h"
#include "core/dictation/DictationStyle.h"
#include "core/dictation/RecordingTheme.h"

#include <QMap>
#include <QObject>
#include <QStringList>

#include <optional>

namespace kestrelink {

class NotificationCenter;
class UserDefaults;

// The names of the notifications that settings changes post.
namespace SettingsNotification {
inline QString recordingThemeChanged() { return QStringLiteral("recordingThemeChanged"); }
inline QString hotkeyChanged() { return QStringLiteral("hotkeyChanged"); }
inline QString dictationHotkeyChanged() { return QStringLiteral("dictationHotkeyChanged"); }
inline QString screenshotHotkeyChanged() { return QStringLiteral("screenshotHotkeyChanged"); }
inline QString quickActionsDidSync() { return QStringLiteral("quickActionsDidSync"); }
inline QString hotkeyRecordingStarted() { return QStringLiteral("hotkeyRecordingStarted"); }
inline QString hotkeyRecordingEnded() { return QStringLiteral("hotkeyRecordingEnded"); }
} // namespace SettingsNotification

// The one settings object of the application. Each preference is loaded from the defaults
// store when the object is created (normalised and migrated there) and written back the moment
// it is assigned. Observers hear `objectWillChange` before every assignment and `changed`
// with the property name after it. Main thread only.
class SettingsManager : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 noShortcutKeyCode = 4294967295u;

    static SettingsManager& shared();

    SettingsManager(UserDefaults& defaults, NotificationCenter& notifications,
                    QObject* parent = nullptr);

    RecordingTheme recordingTheme() const { return m_recordingTheme; }
    void setRecordingTheme(RecordingTheme theme);
    AIProvider selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(AIProvider provider);
    QString selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const QString& model);
    // The assistant's model for the selected provider, kept per provider.
    QString assistantModel() const;
    void setAssistantModel(const QString& model);
    QString selectedDictationModel() const { return m_selectedDictationModel; }
    void setSelectedDictationModel(const QString& model);
    bool dictationCleanupEnabled() const { return m_dictationCleanupEnabled; }
    void setDictationCleanupEnabled(bool enabled);
    DictationStyle dictationStyle() const { return m_dictationStyle; }
    void setDictationStyle(DictationStyle style);
    QStringList personalDictionary() const { return m_personalDictionary; }
    void setPersonalDictionary(const QStringList& words);
    QMap<QString, QString> perAppStyles() const { return m_perAppStyles; }
    void setPerAppStyles(const QMap<QString, QString>& styles);
    QList<RephrasePrompt> prompts() const { return m_prompts; }
    qint64 selectedPromptIndex() const { return m_selectedPromptIndex; }

    quint32 hotkeyKeyCode() const { return m_hotkeyKeyCode; }
    void setHotkeyKeyCode(quint32 value);
    quint32 hotkeyModifiers() const { return m_hotkeyModifiers; }
    void setHotkeyModifiers(quint32 value);
    quint32 dictationHotkeyKeyCode() const { return m_dictationHotkeyKeyCode; }
    void setDictationHotkeyKeyCode(quint32 value);
    quint32 dictationHotkeyModifiers() const { return m_dictationHotkeyModifiers; }
    void setDictationHotkeyModifiers(quint32 value);
    quint32 screenshotHotkeyKeyCode() const { return m_screenshotHotkeyKeyCode; }
    void setScreenshotHotkeyKeyCode(quint32 value);
    quint32 screenshotHotkeyModifiers() const { return m_screenshotHotkeyModifiers; }
    void setScreenshotHotkeyModifiers(quint32 value);

    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    void setHasCompletedOnboarding(bool completed);
    QList<QuickAction> quickActions() const { return m_quickActions; }
    void setQuickActions(const QList<QuickAction>& actions);

    // The per-application style when one is set and valid, else the global style.
    DictationStyle dictationStyle(const std::optional<QString>& bundleIdentifier) const;

    // Assign both halves of a shortcut and post the pair's notification exactly once.
    void setHotkey(quint32 keyCode, quint32 modifiers);
    void setDictationHotkey(quint32 keyCode, quint32 modifiers);
    void setScreenshotHotkey(quint32 keyCode, quint32 modifiers);

    void addQuickAction(const QuickAction& action);
    void updateQuickAction(const QuickAction& action);
    void deleteQuickAction(const QUuid& id);
    void saveQuickActions();

Q_SIGNALS:
    void objectWillChange();
    void changed(const QString& property);

private:
    void writeShortcut(const QString& key, quint32 value, const QString& notification);
    void assignShortcut(quint32& field, const QString& key, quint32 value,
                        const QString& notification);

    UserDefaults& m_defaults;
    NotificationCenter& m_notifications;
    bool m_suppressHotkeyNotification = false;

    RecordingTheme m_recordingTheme = RecordingTheme::notch;
    AIProvider m_selectedProvider = AIProvider::claude;
    QString m_selectedModel;
    QString m_selectedDictationModel;
    bool m_dictationCleanupEnabled = true;
    DictationStyle m_dictationStyle = DictationStyle::clean;
    QStringList m_personalDictionary;
    QMap<QString, QString> m_perAppStyles;
    QList<RephrasePrompt> m_prompts;
    qint64 m_selectedPromptIndex = 0;
    quint32 m_hotkeyKeyCode = 39;
    quint32 m_hotkeyModifiers = 256;
    quint32 m_dictationHotkeyKeyCode = 49;
    quint32 m_dictationHotkeyModifiers = 6144;
    quint32 m_screenshotHotkeyKeyCode = 19;
    quint32 m_screenshotHotkeyModifiers = 768;
    bool m_hasCompletedOnboarding = false;
    QList<QuickAction> m_quickActions;
};

} // namespace kestrelink

namespace kestrelink::RecordingThemes {
// Writes the theme's raw value under "recordingTheme" of `defaults`.
void store(UserDefaults& defaults, RecordingTheme theme);
} // namespace kestrelink::RecordingThemes
