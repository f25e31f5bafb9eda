/*
 * Keeps an in-memory copy of the settings in a QObject built over a UserDefaults store and a
 * KeychainService. The inline getters return those members directly, so calling them touches
 * neither the store nor the keychain. API keys have no member of their own: they are asked for per
 * provider, and only a revision number is kept here. Listeners have two signals, one that carries
 * nothing and one that carries the name of a property.
 */
#pragma once

#include "core/ai/AIProvider.h"
#include "core/assistant/QuickAction.h"
#include "core/dictation/DictationActionSlot.h"
#include "core/dictation/DictationStyle.h"
#include "core/language/DictationLanguage.h"
#include "core/language/SerbianScript.h"
#include "core/language/TranslateLanguage.h"

#include <QFuture>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <optional>

namespace kestrelink {

// Forward declarations are enough because this header only holds references to both classes; a
// source file that calls them needs their full headers.
class KeychainService;
class UserDefaults;

// The settings model offered to a keyboard extension that shares the app group. It uses the
// same keys and stored forms as the application's settings object (with its own defaults) and
// writes every change through at once. The application itself never creates one.
class SettingsStore : public QObject {
    Q_OBJECT
public:
    // Neither object is owned: the references are kept for the life of this one, so the defaults
    // and the keychain must outlive it.
    SettingsStore(UserDefaults& defaults, KeychainService& keychain, QObject* parent = nullptr);

    int apiKeyRevision() const { return m_apiKeyRevision; }
    AIProvider selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(AIProvider provider);
    QString selectedModel() const { return m_selectedModel; }
    void setSelectedModel(const QString& model);
    QString selectedDictationModel() const { return m_selectedDictationModel; }
    void setSelectedDictationModel(const QString& model);
    // Returned by value, as the other containers are. Editing the result leaves the member
    // untouched, so an edited list has to be passed to the setter.
    QList<QuickAction> quickActions() const { return m_quickActions; }
    void setQuickActions(const QList<QuickAction>& actions);
    QMap<QString, QString> dictationActionAssignments() const { return m_dictationActionAssignments; }
    void setDictationActionAssignments(const QMap<QString, QString>& assignments);
    bool hasCompletedOnboarding() const { return m_hasCompletedOnboarding; }
    void setHasCompletedOnboarding(bool completed);
    TranslateLanguage translateLanguage() const { return m_translateLanguage; }
    void setTranslateLanguage(TranslateLanguage language);
    DictationLanguage dictationLanguage() const { return m_dictationLanguage; }
    void setDictationLanguage(DictationLanguage language);
    SerbianScript serbianScript() const { return m_serbianScript; }
    void setSerbianScript(SerbianScript script);
    bool dictationCleanupEnabled() const { return m_dictationCleanupEnabled; }
    void setDictationCleanupEnabled(bool enabled);
    DictationStyle dictationStyle() const { return m_dictationStyle; }
    void setDictationStyle(DictationStyle style);
    QString dictationInstructions() const { return m_dictationInstructions; }
    void setDictationInstructions(const QString& instructions);
    QStringList personalDictionary() const { return m_personalDictionary; }
    void setPersonalDictionary(const QStringList& words);

    QString assistantModel() const;
    void setAssistantModel(const QString& model);

    void selectProvider(AIProvider provider);
    void switchToOpenAIIfKeyMissing();

    // An empty optional is distinct from an optional that holds an empty string, so callers must
    // test for presence before they use the text.
    std::optional<QString> apiKey(AIProvider provider);
    QFuture<std::optional<QString>> apiKeyAsync(AIProvider provider);
    bool hasAPIKey(AIProvider provider);
    bool saveAPIKey(const QString& key, AIProvider provider);
    bool deleteAPIKey(AIProvider provider);

    // The optional lets a slot without an action be told apart from an action whose fields are
    // empty.
    std::optional<QuickAction> quickAction(DictationActionSlot slot) const;
    void assignQuickAction(const std::optional<QUuid>& id, DictationActionSlot slot);
    void addQuickAction(const QuickAction& action);
    void updateQuickAction(const QuickAction& action);
    void deleteQuickAction(const QUuid& id);
    void resetQuickActions();
    void addToPersonalDictionary(const QString& word);
    // A QSet has no duplicates and no fixed order. Order matters when removing by position: taking
    // out 1 first moves the entry at 4 to 3.
    void removeFromPersonalDictionary(const QSet<int>& offsets);

Q_SIGNALS:
    void objectWillChange();
    void changed(const QString& property);

private:
    void saveQuickActions();
    // T is deduced from both field and value, so the two must have exactly the same type. The
    // stored form is passed separately because it can differ from T, as with an enumeration kept
    // as text.
    template <typename T>
    void assign(T& field, const T& value, const QString& key, const QVariant& stored);

    UserDefaults& m_defaults;
    KeychainService& m_keychain;
    int m_apiKeyRevision = 0;
    // The initialisers here and below are what the getters return until something is assigned; the
    // strings and containers without one start empty.
    AIProvider m_selectedProvider = AIProvider::openai;
    QString m_selectedModel;
    QString m_selectedDictationModel;
    QList<QuickAction> m_quickActions;
    QMap<QString, QString> m_dictationActionAssignments;
    bool m_hasCompletedOnboarding = false;
    TranslateLanguage m_translateLanguage = TranslateLanguage::spanish;
    DictationLanguage m_dictationLanguage = DictationLanguage::automatic;
    SerbianScript m_serbianScript = SerbianScript::latin;
    bool m_dictationCleanupEnabled = true;
    DictationStyle m_dictationStyle = DictationStyle::clean;
    QString m_dictationInstructions;
    QStringList m_personalDictionary;
};

} // namespace kestrelink
