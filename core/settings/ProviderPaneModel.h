#pragma once

#include "core/ai/AIProvider.h"
#include "core/ai/OnDeviceModelAvailability.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrelink {

class KeychainService;
enum class KeyWriteOutcome;
class ScheduledCall;
class Scheduler;
class SettingsManager;

// What the AI Provider settings page shows and decides without a screen: which providers are
// listed and usable, the key field of each cloud provider with its saved, failed and stored
// states, the provider choice with its fallback when the selected provider loses its key, and
// the "Add Provider" menu. Belongs to one showing of the page: its answers from the key store
// and its check-mark timers go with it. Main thread only; saves and removals run on the key
// store's threads, one at a time per provider, and the page shows them until they answer.
class ProviderPaneModel : public QObject {
    Q_OBJECT
public:
    struct Options {
        // How long the check mark shows after a key was saved.
        std::chrono::milliseconds savedMarkDuration{2000};
        // Where the check marks wait; the event loop's when empty.
        Scheduler* scheduler = nullptr;
    };

    ProviderPaneModel(SettingsManager& settings, KeychainService& keychain,
                      std::function<OnDeviceModelAvailability()> onDeviceAvailability,
                      QObject* parent = nullptr);
    ProviderPaneModel(SettingsManager& settings, KeychainService& keychain,
                      std::function<OnDeviceModelAvailability()> onDeviceAvailability, Options options,
                      QObject* parent = nullptr);
    ~ProviderPaneModel() override;

    // The text of a provider's key field: the stored key once loaded, or what the user typed.
    QString apiKey(AIProvider provider) const { return m_apiKeys.value(provider); }
    // The user edits the field.
    void setAPIKey(AIProvider provider, const QString& text);
    bool hasStoredKey(AIProvider provider) const { return m_storedKeyPresence.value(provider); }
    // True for a while after a non-empty key was saved.
    bool isSaved(AIProvider provider) const { return m_savedStates.value(provider); }
    // A Save or a Remove of the provider's key waits for the key store (and for the user, when
    // the keyring asks to be unlocked); the provider's key controls wait meanwhile.
    bool isSaving(AIProvider provider) const { return writeOf(provider) == KeyWrite::saving; }
    bool isRemoving(AIProvider provider) const { return writeOf(provider) == KeyWrite::removing; }
    bool isWritingKey(AIProvider provider) const { return m_writes.contains(provider); }
    bool isWritingAnyKey() const { return !m_writes.isEmpty(); }
    // The key is stored but could not be read without unlocking the keyring, so its field is
    // empty: saving that empty field keeps the key.
    bool isKeyLocked(AIProvider provider) const { return m_lockedKeys.value(provider); }
    // What the empty key field says.
    QString keyFieldPlaceholder(AIProvider provider) const;
    // The key store refused the last Save or Remove of the provider, and what to tell the
    // user: that the keyring refused, stayed locked, or that no keyring runs at all.
    bool saveFailed(AIProvider provider) const { return !m_saveFailed.value(provider).isEmpty(); }
    QString saveFailedText(AIProvider provider) const { return m_saveFailed.value(provider); }

    OnDeviceModelAvailability onDeviceAvailability() const { return m_onDeviceAvailability; }
    std::optional<AIProvider> pendingProvider() const { return m_pendingProvider; }

    // On-device when its model is available; a cloud provider when its key is stored.
    bool isConfigured(AIProvider provider) const;
    QList<AIProvider> configuredProviders() const;
    // On-device always, then each cloud provider with a stored key or picked from the menu.
    QList<AIProvider> listedProviders() const;
    // The cloud providers the "Add Provider" menu offers.
    QList<AIProvider> addableProviders() const;
    static QString addMenuCaption(AIProvider provider);
    // The model choice shows under the selected provider while it is usable.
    bool showsModelChoice(AIProvider provider) const;

    // The radio button: a configured provider becomes the selected one with its default
    // model, also when it already was selected.
    void selectProvider(AIProvider provider);
    // The "Add Provider" menu: shows the provider's section to enter a key.
    void addProvider(AIProvider provider);
    // Save stores the trimmed field, or deletes the key when the field is blank, unless the
    // field is blank only because the key is locked away.
    void saveKey(AIProvider provider);
    // Remove deletes the provider's key, after the keyring's unlock prompt when it is locked;
    // a refusal keeps everything as it was.
    void removeKey(AIProvider provider);

    // When the page appears: reads the on-device model's availability and then loads the
    // four keys, one after the other, applying them at the end: a key's presence unless it
    // was saved or removed meanwhile, its text unless the field was edited meanwhile too.
    void refreshOnAppear();
    // When the application becomes active: the availability again, and whether each key is
    // stored; fields keep their text.
    void refreshOnActivation();
    // A key load or presence check is still waiting for the key store.
    bool isLoadingKeys() const { return m_loadsInFlight > 0; }

Q_SIGNALS:
    void changed();

private:
    struct KeyLoad;
    enum class KeyWrite { none, saving, removing };
    KeyWrite writeOf(AIProvider provider) const { return m_writes.value(provider, KeyWrite::none); }

    void selectWithDefaultModel(AIProvider provider);
    void keyStoreRefused(AIProvider provider, KeyWrite write, KeyWriteOutcome outcome);
    void startWrite(AIProvider provider, KeyWrite write);
    bool finishWrite(AIProvider provider, KeyWrite write, KeyWriteOutcome outcome);
    void keySaved(AIProvider provider, const QString& key);
    void keyRemoved(AIProvider provider);
    void runFallbackSelection();
    void clearPendingIf(AIProvider provider);
    void fieldChanged(AIProvider provider);
    void stateChanged(AIProvider provider);
    void loadNextKey(std::shared_ptr<KeyLoad> load);
    void finishKeyLoad(const KeyLoad& load);

    SettingsManager& m_settings;
    KeychainService& m_keychain;
    std::function<OnDeviceModelAvailability()> m_readAvailability;
    Options m_options;
    Scheduler& m_scheduler;

    QHash<AIProvider, QString> m_apiKeys;
    QHash<AIProvider, bool> m_storedKeyPresence;
    QHash<AIProvider, bool> m_savedStates;
    QHash<AIProvider, QString> m_saveFailed;
    QHash<AIProvider, KeyWrite> m_writes;
    QHash<AIProvider, bool> m_lockedKeys;
    OnDeviceModelAvailability m_onDeviceAvailability;
    std::optional<AIProvider> m_pendingProvider;

    // Counts the changes of each provider's field and of its stored, saved and failed states,
    // so that a load finishing later can tell whether its answer is still current.
    QHash<AIProvider, quint64> m_fieldRevision;
    QHash<AIProvider, quint64> m_stateRevision;
    // Each save's check mark is cleared by its own call; none outlives the page.
    std::vector<std::unique_ptr<ScheduledCall>> m_savedMarkResets;
    int m_loadsInFlight = 0;
};

} // namespace kestrelink
