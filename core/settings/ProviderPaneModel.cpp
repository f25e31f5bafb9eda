/*
 * Keeps the state behind a page of AI providers: key text, key presence, lock and save marks per
 * provider, and the selection that follows from them. A write goes through startWrite, an
 * asynchronous keychain call and finishWrite, then keySaved or keyRemoved if it succeeded. A
 * refresh asks the keychain about one cloud provider at a time in loadNextKey and applies all
 * answers together in finishKeyLoad. Two revision counters per provider, one for the field text
 * and one for the stored-key state, let a refresh notice that its answer has been overtaken. Views
 * learn of updates through the changed signal.
 */
#include "core/settings/ProviderPaneModel.h"

#include "core/catalog/ModelCatalog.h"
#include "core/common/FutureDelivery.h"
#include "core/common/PlatformTexts.h"
#include "core/common/Scheduler.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"

namespace kestrelink {

// One pass over the four cloud providers: their keys and presence, or their presence only.
struct ProviderPaneModel::KeyLoad {
    // locked is set only for a key that is present; key is empty whenever the lookup gave none.
    struct Answer {
        QString key;
        bool present = false;
        bool locked = false;
    };

    bool presenceOnly = false;
    qsizetype next = 0;
    QHash<AIProvider, Answer> answers;
    // Copies of the model's counters from the start of the load. finishKeyLoad compares them with
    // the live ones; a provider missing from both counts as revision 0 and so as unchanged.
    QHash<AIProvider, quint64> fieldRevision;
    QHash<AIProvider, quint64> stateRevision;
};

ProviderPaneModel::ProviderPaneModel(SettingsManager& settings, KeychainService& keychain,
                                     std::function<OnDeviceModelAvailability()> onDeviceAvailability,
                                     QObject* parent)
    : ProviderPaneModel(settings, keychain, std::move(onDeviceAvailability), Options{}, parent)
{
}

// Members initialise in declaration order, so m_readAvailability has to stay declared ahead of
// m_onDeviceAvailability, whose initialiser calls it. Without a scheduler in the options, the
// event loop's is used.
ProviderPaneModel::ProviderPaneModel(SettingsManager& settings, KeychainService& keychain,
                                     std::function<OnDeviceModelAvailability()> onDeviceAvailability,
                                     Options options, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_keychain(keychain)
    , m_readAvailability(std::move(onDeviceAvailability))
    , m_options(options)
    , m_scheduler(options.scheduler ? *options.scheduler : Scheduler::eventLoop())
    , m_onDeviceAvailability(m_readAvailability())
{
    // Only these two settings affect what this model reports, so other settings cause no repaint.
    connect(&m_settings, &SettingsManager::changed, this, [this](const QString& property) {
        if (property == QLatin1String("selectedProvider") || property == QLatin1String("selectedModel"))
            Q_EMIT changed();
    });
}

ProviderPaneModel::~ProviderPaneModel() = default;

// The message stays until a later save or removal of the same provider succeeds. finishWrite
// returns before this call on done, so that case is listed only to complete the switch.
void ProviderPaneModel::keyStoreRefused(AIProvider provider, KeyWrite write, KeyWriteOutcome outcome)
{
    switch (outcome) {
    case KeyWriteOutcome::keyringUnavailable: m_saveFailed[provider] = PlatformTexts::keyringUnavailable(); break;
    case KeyWriteOutcome::keyringLocked:
        m_saveFailed[provider] = write == KeyWrite::removing ? PlatformTexts::keyringLockedRemoveFailed()
                                                             : PlatformTexts::keyringLockedSaveFailed();
        break;
    case KeyWriteOutcome::done:
    case KeyWriteOutcome::refused: m_saveFailed[provider] = PlatformTexts::keyringSaveFailed(); break;
    }
    Q_EMIT changed();
}

QString ProviderPaneModel::keyFieldPlaceholder(AIProvider provider) const
{
    return isKeyLocked(provider) ? PlatformTexts::keyringLockedKeyPlaceholder() : QStringLiteral("API key");
}

// Call this whenever the field's text is replaced, so that a load already running does not
// overwrite the newer text.
void ProviderPaneModel::fieldChanged(AIProvider provider)
{
    ++m_fieldRevision[provider];
}

// Call this whenever a write starts or ends. Bumping at both ends also outdates a load that began
// in the middle of the write.
void ProviderPaneModel::stateChanged(AIProvider provider)
{
    ++m_stateRevision[provider];
}

void ProviderPaneModel::setAPIKey(AIProvider provider, const QString& text)
{
    // Setting the same text again must not count as an edit: it would raise the field revision and
    // make a running load drop the key it read.
    if (m_apiKeys.value(provider) == text)
        return;
    m_apiKeys[provider] = text;
    fieldChanged(provider);
    Q_EMIT changed();
}

// The on-device provider needs no key and depends on the availability last read; the cloud
// providers depend on the cached key presence, not on a fresh keychain query.
bool ProviderPaneModel::isConfigured(AIProvider provider) const
{
    if (provider == AIProvider::appleOnDevice)
        return isAvailable(m_onDeviceAvailability);
    return hasStoredKey(provider);
}

QList<AIProvider> ProviderPaneModel::configuredProviders() const
{
    QList<AIProvider> result;
    for (const AIProvider provider : allCases<AIProvider>()) {
        if (isConfigured(provider))
            result.append(provider);
    }
    return result;
}

// Splits the cloud providers with addableProviders: each one is in exactly one of the two lists.
// With one key stored and another provider pending, those two are listed here and the rest can be
// added.
QList<AIProvider> ProviderPaneModel::listedProviders() const
{
    QList<AIProvider> result{AIProvider::appleOnDevice};
    for (const AIProvider provider : AIProviders::cloudProviders()) {
        if (hasStoredKey(provider) || m_pendingProvider == provider)
            result.append(provider);
    }
    return result;
}

QList<AIProvider> ProviderPaneModel::addableProviders() const
{
    QList<AIProvider> result;
    for (const AIProvider provider : AIProviders::cloudProviders()) {
        if (!hasStoredKey(provider) && m_pendingProvider != provider)
            result.append(provider);
    }
    return result;
}

QString ProviderPaneModel::addMenuCaption(AIProvider provider)
{
    if (provider == AIProvider::gemini)
        return QStringLiteral("Gemini · Free tier available");
    return displayName(provider);
}

bool ProviderPaneModel::showsModelChoice(AIProvider provider) const
{
    return provider == m_settings.selectedProvider() && isConfigured(provider);
}

// The model is replaced together with the provider, since the catalog keeps its models and default
// per provider.
void ProviderPaneModel::selectWithDefaultModel(AIProvider provider)
{
    m_settings.setSelectedProvider(provider);
    m_settings.setSelectedModel(ModelCatalog::defaultModel(provider));
}

void ProviderPaneModel::selectProvider(AIProvider provider)
{
    if (isConfigured(provider))
        selectWithDefaultModel(provider);
}

// Adding only lists the provider so that a key can be typed; nothing is stored yet. There is a
// single pending slot, so adding a second provider replaces the first.
void ProviderPaneModel::addProvider(AIProvider provider)
{
    if (!requiresAPIKey(provider) || hasStoredKey(provider))
        return;
    m_pendingProvider = provider;
    Q_EMIT changed();
}

void ProviderPaneModel::clearPendingIf(AIProvider provider)
{
    if (m_pendingProvider == provider)
        m_pendingProvider.reset();
}

void ProviderPaneModel::runFallbackSelection()
{
    // The first configured provider in enum order wins. If none is left, the selection stays as it
    // was.
    const QList<AIProvider> configured = configuredProviders();
    if (!configured.isEmpty())
        selectWithDefaultModel(configured.first());
}

void ProviderPaneModel::startWrite(AIProvider provider, KeyWrite write)
{
    m_writes.insert(provider, write);
    stateChanged(provider);
    Q_EMIT changed();
}

// Returns true only for done, and then leaves the changed signal to keySaved or keyRemoved; on
// failure keyStoreRefused emits it. The pending write is cleared either way, so the user can try
// again.
bool ProviderPaneModel::finishWrite(AIProvider provider, KeyWrite write, KeyWriteOutcome outcome)
{
    m_writes.remove(provider);
    stateChanged(provider);
    if (outcome == KeyWriteOutcome::done)
        return true;
    // The keyring still holds what it held: saying otherwise would be wrong.
    if (outcome == KeyWriteOutcome::keyringLocked && hasStoredKey(provider))
        m_lockedKeys[provider] = true;
    keyStoreRefused(provider, write, outcome);
    return false;
}

void ProviderPaneModel::saveKey(AIProvider provider)
{
    // One write per provider at a time; a second press while the first waits, perhaps on an unlock
    // prompt, is ignored.
    if (isWritingKey(provider))
        return;
    // Surrounding blanks are dropped: "  abc " is stored as "abc", and keySaved puts that trimmed
    // text back into the field.
    const QString trimmed = m_apiKeys.value(provider).trimmed();
    if (trimmed.isEmpty()) {
        // The field is empty because the keyring would not give the key without a prompt, not
        // because the user emptied it: the key stays. Remove is the way to delete it.
        if (isKeyLocked(provider)) {
            setAPIKey(provider, trimmed);
            return;
        }
        // The user pressed Save: the page shows a save, which deletes.
        startWrite(provider, KeyWrite::saving);
        deliverTo(this, m_keychain.deleteAPIKeyAsync(provider), [this, provider](KeyWriteOutcome outcome) {
            if (finishWrite(provider, KeyWrite::saving, outcome))
                keyRemoved(provider);
        });
        return;
    }
    startWrite(provider, KeyWrite::saving);
    deliverTo(this, m_keychain.saveAPIKeyAsync(provider, trimmed), [this, provider, trimmed](KeyWriteOutcome outcome) {
        if (finishWrite(provider, KeyWrite::saving, outcome))
            keySaved(provider, trimmed);
    });
}

void ProviderPaneModel::keySaved(AIProvider provider, const QString& key)
{
    m_apiKeys[provider] = key;
    fieldChanged(provider);
    // Presence has to be set before the isConfigured check below. If the saved provider is already
    // the selected one, it then counts as configured and keeps its chosen model instead of being
    // reset to the default.
    m_storedKeyPresence[provider] = true;
    m_lockedKeys.remove(provider);
    m_saveFailed.remove(provider);
    m_savedStates[provider] = true;
    clearPendingIf(provider);
    if (!isConfigured(m_settings.selectedProvider()))
        selectWithDefaultModel(provider);
    // The saved mark clears itself after the configured duration.
    m_savedMarkResets.push_back(m_scheduler.callAfter(m_options.savedMarkDuration, [this, provider] {
        m_savedStates[provider] = false;
        stateChanged(provider);
        Q_EMIT changed();
    }));
    Q_EMIT changed();
}

void ProviderPaneModel::removeKey(AIProvider provider)
{
    if (isWritingKey(provider))
        return;
    startWrite(provider, KeyWrite::removing);
    deliverTo(this, m_keychain.deleteAPIKeyAsync(provider), [this, provider](KeyWriteOutcome outcome) {
        if (finishWrite(provider, KeyWrite::removing, outcome))
            keyRemoved(provider);
    });
}

void ProviderPaneModel::keyRemoved(AIProvider provider)
{
    m_apiKeys[provider].clear();
    fieldChanged(provider);
    // Has to come before runFallbackSelection, which would otherwise still see this provider as
    // configured and could select it again.
    m_storedKeyPresence[provider] = false;
    m_lockedKeys.remove(provider);
    m_saveFailed.remove(provider);
    m_savedStates[provider] = false;
    clearPendingIf(provider);
    if (m_settings.selectedProvider() == provider)
        runFallbackSelection();
    Q_EMIT changed();
}

void ProviderPaneModel::refreshOnAppear()
{
    m_onDeviceAvailability = m_readAvailability();
    Q_EMIT changed();
    auto load = std::make_shared<KeyLoad>();
    // Both snapshots are taken before the first question goes out, so that any edit or write
    // during the load shows up as a difference.
    load->fieldRevision = m_fieldRevision;
    load->stateRevision = m_stateRevision;
    // A count rather than a flag, because an appearance and an activation can start loads that
    // overlap.
    ++m_loadsInFlight;
    loadNextKey(load);
}

// The lighter refresh: it asks only whether keys exist and never touches the field text, so it
// needs no field revisions.
void ProviderPaneModel::refreshOnActivation()
{
    m_onDeviceAvailability = m_readAvailability();
    Q_EMIT changed();
    auto load = std::make_shared<KeyLoad>();
    load->presenceOnly = true;
    load->stateRevision = m_stateRevision;
    ++m_loadsInFlight;
    loadNextKey(load);
}

// Each answer calls this again for the next provider until next reaches the end of the list. The
// callbacks share ownership of the load, which keeps it alive between the questions.
void ProviderPaneModel::loadNextKey(std::shared_ptr<KeyLoad> load)
{
    const QList<AIProvider> providers = AIProviders::cloudProviders();
    if (load->next == providers.size()) {
        finishKeyLoad(*load);
        return;
    }
    // Strictly one question after another, in the providers' order.
    const AIProvider provider = providers.at(load->next);
    const auto answered = [this, load, provider](KeyLoad::Answer answer) {
        load->answers.insert(provider, std::move(answer));
        ++load->next;
        loadNextKey(load);
    };
    deliverTo(this, m_keychain.hasAPIKeyAsync(provider), [this, load, provider, answered](bool present) {
        if (load->presenceOnly) {
            answered({QString(), present, false});
            return;
        }
        // Interaction is off, so a refresh never raises the unlock prompt; a locked item comes
        // back as keyringLocked with no key.
        deliverTo(this, m_keychain.lookUpAPIKey(provider, false), [answered, present](const APIKeyLookup& lookup) {
            answered({lookup.key.value_or(QString()), present,
                      present && lookup.outcome == APIKeyLookup::Outcome::keyringLocked});
        });
    });
}

void ProviderPaneModel::finishKeyLoad(const KeyLoad& load)
{
    for (auto answer = load.answers.cbegin(); answer != load.answers.cend(); ++answer) {
        const AIProvider provider = answer.key();
        // A save or a removal during the load is newer than what the load read, and so is
        // text typed meanwhile; the presence still counts when only the field changed.
        if (load.stateRevision.value(provider) != m_stateRevision.value(provider))
            continue;
        m_storedKeyPresence[provider] = answer->present;
        // A presence check alone cannot tell a locked key: the last full load's word stays.
        if (!load.presenceOnly || !answer->present)
            m_lockedKeys[provider] = answer->locked;
        // Typing during the load moves only the field revision: presence and lock state were taken
        // above, but the typed text is kept.
        if (!load.presenceOnly && load.fieldRevision.value(provider) == m_fieldRevision.value(provider))
            m_apiKeys[provider] = answer->key;
    }
    --m_loadsInFlight;
    Q_EMIT changed();
}

} // namespace kestrelink
