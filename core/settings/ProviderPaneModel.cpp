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
    struct Answer {
        QString key;
        bool present = false;
    };

    bool presenceOnly = false;
    qsizetype next = 0;
    QHash<AIProvider, Answer> answers;
    QHash<AIProvider, quint64> fieldRevision;
    QHash<AIProvider, quint64> stateRevision;
};

ProviderPaneModel::ProviderPaneModel(SettingsManager& settings, KeychainService& keychain,
                                     std::function<OnDeviceModelAvailability()> onDeviceAvailability,
                                     QObject* parent)
    : ProviderPaneModel(settings, keychain, std::move(onDeviceAvailability), Options{}, parent)
{
}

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
    connect(&m_settings, &SettingsManager::changed, this, [this](const QString& property) {
        if (property == QLatin1String("selectedProvider") || property == QLatin1String("selectedModel"))
            Q_EMIT changed();
    });
}

ProviderPaneModel::~ProviderPaneModel() = default;

void ProviderPaneModel::keyStoreRefused(AIProvider provider)
{
    m_saveFailed[provider] = m_keychain.isKeyringAvailable() ? PlatformTexts::keyringSaveFailed()
                                                             : PlatformTexts::keyringUnavailable();
    Q_EMIT changed();
}

void ProviderPaneModel::fieldChanged(AIProvider provider)
{
    ++m_fieldRevision[provider];
}

void ProviderPaneModel::stateChanged(AIProvider provider)
{
    ++m_stateRevision[provider];
}

void ProviderPaneModel::setAPIKey(AIProvider provider, const QString& text)
{
    if (m_apiKeys.value(provider) == text)
        return;
    m_apiKeys[provider] = text;
    fieldChanged(provider);
    Q_EMIT changed();
}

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
    const QList<AIProvider> configured = configuredProviders();
    if (!configured.isEmpty())
        selectWithDefaultModel(configured.first());
}

void ProviderPaneModel::saveKey(AIProvider provider)
{
    const QString trimmed = m_apiKeys.value(provider).trimmed();
    const bool deleting = trimmed.isEmpty();
    const bool stored = deleting ? m_keychain.deleteAPIKey(provider) : m_keychain.saveAPIKey(provider, trimmed);
    stateChanged(provider);
    if (!stored) {
        keyStoreRefused(provider);
        return;
    }
    m_apiKeys[provider] = trimmed;
    fieldChanged(provider);
    m_storedKeyPresence[provider] = !deleting;
    m_saveFailed.remove(provider);
    m_savedStates[provider] = !deleting;
    clearPendingIf(provider);
    if (deleting) {
        if (m_settings.selectedProvider() == provider)
            runFallbackSelection();
    } else {
        if (!isConfigured(m_settings.selectedProvider()))
            selectWithDefaultModel(provider);
        m_savedMarkResets.push_back(m_scheduler.callAfter(m_options.savedMarkDuration, [this, provider] {
            m_savedStates[provider] = false;
            stateChanged(provider);
            Q_EMIT changed();
        }));
    }
    Q_EMIT changed();
}

void ProviderPaneModel::removeKey(AIProvider provider)
{
    stateChanged(provider);
    if (!m_keychain.deleteAPIKey(provider)) {
        // The keyring still holds the key: saying it is gone would be wrong.
        keyStoreRefused(provider);
        return;
    }
    m_apiKeys[provider].clear();
    fieldChanged(provider);
    m_storedKeyPresence[provider] = false;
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
    load->fieldRevision = m_fieldRevision;
    load->stateRevision = m_stateRevision;
    ++m_loadsInFlight;
    loadNextKey(load);
}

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

void ProviderPaneModel::loadNextKey(std::shared_ptr<KeyLoad> load)
{
    const QList<AIProvider> providers = AIProviders::cloudProviders();
    if (load->next == providers.size()) {
        finishKeyLoad(*load);
        return;
    }
    // Strictly one question after another, in the providers' order.
    const AIProvider provider = providers.at(load->next);
    const auto answered = [this, load, provider](bool present, const QString& key) {
        load->answers.insert(provider, {key, present});
        ++load->next;
        loadNextKey(load);
    };
    deliverTo(this, m_keychain.hasAPIKeyAsync(provider), [this, load, provider, answered](bool present) {
        if (load->presenceOnly) {
            answered(present, QString());
            return;
        }
        deliverTo(this, m_keychain.getAPIKeyAsync(provider, false),
                  [answered, present](const std::optional<QString>& key) { answered(present, key.value_or(QString())); });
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
        if (!load.presenceOnly && load.fieldRevision.value(provider) == m_fieldRevision.value(provider))
            m_apiKeys[provider] = answer->key;
    }
    --m_loadsInFlight;
    Q_EMIT changed();
}

} // namespace kestrelink
