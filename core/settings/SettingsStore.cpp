/*
 * Holds provider, model, dictation and quick-action preferences in members backed by a key-value
 * store, and passes API keys through to the keychain. The constructor loads and migrates the
 * values; most setters then go through `assign`, which brackets the update with two signals.
 * Higher-level operations such as `selectProvider` or `addQuickAction` are built on those setters,
 * so they store and signal in the same way. API keys are not kept in a member: a revision counter
 * tells observers that one was saved or deleted.
 */
#include "core/settings/SettingsStore.h"

#include "core/catalog/DictationModelCatalog.h"
#include "core/catalog/ModelCatalog.h"
#include "core/common/Logging.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsValues.h"
#include "core/settings/UserDefaults.h"

namespace kestrelink {

namespace {

// Several of these strings are also used by `SettingsManager`, so over one store both classes read
// and write the same entries.
const QString kSelectedProvider = QStringLiteral("selectedProvider");
const QString kSelectedModel = QStringLiteral("selectedModel");
const QString kSelectedDictationModel = QStringLiteral("selectedDictationModel");
const QString kQuickActions = QStringLiteral("quickActions");
const QString kAssignments = QStringLiteral("dictationActionAssignments");
const QString kHasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
const QString kTranslateLanguage = QStringLiteral("translateLanguage");
const QString kDictationLanguage = QStringLiteral("dictationLanguage");
const QString kSerbianScript = QStringLiteral("serbianScript");
const QString kDictationCleanupEnabled = QStringLiteral("dictationCleanupEnabled");
const QString kDictationStyle = QStringLiteral("dictationStyle");
const QString kDictationInstructions = QStringLiteral("dictationInstructions");
const QString kPersonalDictionary = QStringLiteral("personalDictionary");
const QString kWhisperMigrated = QStringLiteral("whisperToMiniDictationMigrated");

QString assistantModelKey(AIProvider provider)
{
    return QStringLiteral("assistantModel.") + rawValue(provider);
}

QVariantMap toVariantMap(const QMap<QString, QString>& map)
{
    QVariantMap result;
    for (auto it = map.begin(); it != map.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

// A name or prompt made only of whitespace counts as missing. Such an action stays in the list but
// cannot be reached through a dictation slot.
bool isUsable(const QuickAction& action)
{
    return !action.name.trimmed().isEmpty() && !action.prompt.trimmed().isEmpty();
}

} // namespace

SettingsStore::SettingsStore(UserDefaults& defaults, KeychainService& keychain, QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_keychain(keychain)
{
    // Loaded first because the default model and its normalisation below depend on the provider.
    m_selectedProvider = SettingsValues::enumValue(defaults, kSelectedProvider, AIProvider::openai);

    const QString takenModel =
        defaults.string(kSelectedModel).value_or(defaultModel(m_selectedProvider));
    m_selectedModel = SettingsValues::normalizedTextModel(takenModel, m_selectedProvider);
    if (m_selectedModel != takenModel)
        defaults.set(kSelectedModel, m_selectedModel);

    const QString takenDictationModel =
        defaults.string(kSelectedDictationModel).value_or(DictationModelCatalog::defaultModelID());
    // Read before it is set, so that the model is migrated only while the store has no record of
    // it. The flag has the same key as in `SettingsManager`: over one store, whichever object is
    // built first does the migration.
    const bool migrated = defaults.boolReading(kWhisperMigrated);
    m_selectedDictationModel = DictationModelCatalog::migratedModelID(takenDictationModel, !migrated);
    if (m_selectedDictationModel != takenDictationModel)
        defaults.set(kSelectedDictationModel, m_selectedDictationModel);
    if (!migrated)
        defaults.set(kWhisperMigrated, true);

    // The optional separates "nothing readable" from "an empty list". A user who deleted all the
    // actions keeps an empty list, whereas missing or undecodable data is replaced by the
    // defaults, which are also written to the store.
    std::optional<QList<QuickAction>> stored;
    if (auto data = defaults.data(kQuickActions)) {
        if (auto decoded = QuickAction::decodeList(*data))
            stored = *decoded;
    }
    if (stored) {
        m_quickActions = *stored;
    } else {
        m_quickActions = QuickAction::defaults();
        if (auto data = QuickAction::encodeList(m_quickActions))
            defaults.set(kQuickActions, *data);
    }

    m_dictationActionAssignments =
        SettingsValues::stringMap(defaults, kAssignments).value_or(QMap<QString, QString>());
    m_hasCompletedOnboarding = defaults.boolReading(kHasCompletedOnboarding);
    m_translateLanguage =
        SettingsValues::enumValue(defaults, kTranslateLanguage, TranslateLanguage::spanish);
    const QString language = defaults.string(kDictationLanguage).value_or(QString());
    // Anything other than the two exact strings, including a missing entry, selects automatic
    // detection.
    m_dictationLanguage = language == QLatin1String("english") ? DictationLanguage::english
        : language == QLatin1String("serbian")                 ? DictationLanguage::serbian
                                                               : DictationLanguage::automatic;
    // An empty optional compares unequal to the text, so a missing entry gives the Latin script.
    m_serbianScript = defaults.string(kSerbianScript) == QStringLiteral("cyrillic")
        ? SerbianScript::cyrillic : SerbianScript::latin;
    m_dictationCleanupEnabled = defaults.boolean(kDictationCleanupEnabled).value_or(true);
    m_dictationStyle = SettingsValues::enumValue(defaults, kDictationStyle, DictationStyle::clean);
    m_dictationInstructions = defaults.string(kDictationInstructions).value_or(QString());
    m_personalDictionary =
        SettingsValues::stringList(defaults, kPersonalDictionary).value_or(QStringList());
}

// `value` goes into the member and `stored` into the defaults, because enums and string maps are
// persisted in another form than they are held in. The member and the store are both up to date
// before `changed` fires, so a listener may read either. There is no comparison with the old
// value: assigning an equal one still writes and signals.
template <typename T>
void SettingsStore::assign(T& field, const T& value, const QString& key, const QVariant& stored)
{
    Q_EMIT objectWillChange();
    field = value;
    m_defaults.set(key, stored);
    Q_EMIT changed(key);
}

void SettingsStore::setSelectedProvider(AIProvider provider)
{
    assign(m_selectedProvider, provider, kSelectedProvider, rawValue(provider));
}

void SettingsStore::setSelectedModel(const QString& model)
{
    assign(m_selectedModel, model, kSelectedModel, model);
}

void SettingsStore::setSelectedDictationModel(const QString& model)
{
    assign(m_selectedDictationModel, model, kSelectedDictationModel, model);
}

// Does not use `assign`, because the list is written by `saveQuickActions` instead of as a plain
// variant.
void SettingsStore::setQuickActions(const QList<QuickAction>& actions)
{
    Q_EMIT objectWillChange();
    m_quickActions = actions;
    saveQuickActions();
    Q_EMIT changed(kQuickActions);
}

void SettingsStore::setDictationActionAssignments(const QMap<QString, QString>& assignments)
{
    assign(m_dictationActionAssignments, assignments, kAssignments, toVariantMap(assignments));
}

void SettingsStore::setHasCompletedOnboarding(bool completed)
{
    assign(m_hasCompletedOnboarding, completed, kHasCompletedOnboarding, completed);
}

void SettingsStore::setTranslateLanguage(TranslateLanguage language)
{
    assign(m_translateLanguage, language, kTranslateLanguage, rawValue(language));
}

void SettingsStore::setDictationLanguage(DictationLanguage language)
{
    assign(m_dictationLanguage, language, kDictationLanguage, rawValue(language));
}

void SettingsStore::setSerbianScript(SerbianScript script)
{
    assign(m_serbianScript, script, kSerbianScript, rawValue(script));
}

void SettingsStore::setDictationCleanupEnabled(bool enabled)
{
    assign(m_dictationCleanupEnabled, enabled, kDictationCleanupEnabled, enabled);
}

void SettingsStore::setDictationStyle(DictationStyle style)
{
    assign(m_dictationStyle, style, kDictationStyle, rawValue(style));
}

void SettingsStore::setDictationInstructions(const QString& instructions)
{
    assign(m_dictationInstructions, instructions, kDictationInstructions, instructions);
}

void SettingsStore::setPersonalDictionary(const QStringList& words)
{
    assign(m_personalDictionary, words, kPersonalDictionary, QVariant(words));
}

QString SettingsStore::assistantModel() const
{
    return ModelCatalog::assistantModel(m_selectedProvider, m_selectedModel,
                                        m_defaults.string(assistantModelKey(m_selectedProvider)));
}

// Unknown models for the current provider are ignored without a signal. The value lives only in
// the store, under a key that includes the provider, so there is no member to update.
void SettingsStore::setAssistantModel(const QString& model)
{
    if (!ModelCatalog::isKnownModel(model, m_selectedProvider))
        return;
    Q_EMIT objectWillChange();
    m_defaults.set(assistantModelKey(m_selectedProvider), model);
    Q_EMIT changed(QStringLiteral("assistantModel"));
}

// Keeps provider and model consistent, which `setSelectedProvider` alone does not. The current
// model survives if the new provider also knows it; otherwise that provider's default is taken.
// Listeners to the first `changed` still see the old model.
void SettingsStore::selectProvider(AIProvider provider)
{
    setSelectedProvider(provider);
    if (!ModelCatalog::isKnownModel(m_selectedModel, provider))
        setSelectedModel(ModelCatalog::defaultModel(provider));
}

// Switches only if the selected provider has no key and OpenAI has one. If neither has a key, the
// selection stays, and the on-device provider is never switched away from.
void SettingsStore::switchToOpenAIIfKeyMissing()
{
    if (m_selectedProvider == AIProvider::openai || m_selectedProvider == AIProvider::appleOnDevice)
        return;
    if (!hasAPIKey(m_selectedProvider) && hasAPIKey(AIProvider::openai))
        selectProvider(AIProvider::openai);
}

std::optional<QString> SettingsStore::apiKey(AIProvider provider)
{
    return m_keychain.getAPIKey(provider);
}

QFuture<std::optional<QString>> SettingsStore::apiKeyAsync(AIProvider provider)
{
    return m_keychain.getAPIKeyAsync(provider, true);
}

// A key that is present but empty counts as missing.
bool SettingsStore::hasAPIKey(AIProvider provider)
{
    const auto key = apiKey(provider);
    return key && !key->isEmpty();
}

// Surrounding whitespace, easily picked up when pasting, is removed before saving. If the keychain
// refuses, the method returns false with the revision unchanged and no signals.
bool SettingsStore::saveAPIKey(const QString& key, AIProvider provider)
{
    if (!m_keychain.saveValue(keychainAccount(provider), key.trimmed()))
        return false;
    Q_EMIT objectWillChange();
    // Only the change of this number matters. It lets observers look the key up again without the
    // key itself travelling in a signal.
    ++m_apiKeyRevision;
    Q_EMIT changed(QStringLiteral("apiKeyRevision"));
    return true;
}

bool SettingsStore::deleteAPIKey(AIProvider provider)
{
    if (!m_keychain.deleteAPIKey(provider))
        return false;
    Q_EMIT objectWillChange();
    ++m_apiKeyRevision;
    Q_EMIT changed(QStringLiteral("apiKeyRevision"));
    return true;
}

// An explicit assignment takes precedence over position, and there is no fallback once one exists:
// a slot assigned to a deleted or unusable action gives nothing. Without an assignment, the slot's
// ordinal picks from the usable actions only. With actions named "Fix", " " and "Shorten", the
// blank one is skipped, so ordinal 1 gives "Shorten" and ordinal 2 gives nothing.
std::optional<QuickAction> SettingsStore::quickAction(DictationActionSlot slot) const
{
    QList<QuickAction> usable;
    for (const QuickAction& action : m_quickActions) {
        if (isUsable(action))
            usable.append(action);
    }
    const auto entry = m_dictationActionAssignments.find(rawValue(slot));
    if (entry != m_dictationActionAssignments.end()) {
        const QUuid id = QUuid::fromString(entry.value());
        // Text that is not a UUID parses to the null id. This is how a slot that
        // `assignQuickAction` cleared is recognised.
        if (id.isNull())
            return std::nullopt;
        for (const QuickAction& action : usable) {
            if (action.id == id)
                return action;
        }
        return std::nullopt;
    }
    const qsizetype position = ordinal(slot);
    if (position < usable.size())
        return usable[position];
    return std::nullopt;
}

// Passing no id records an entry with a null string instead of removing the entry. Removing it
// would bring back the positional choice, while the recorded entry keeps the slot empty.
void SettingsStore::assignQuickAction(const std::optional<QUuid>& id, DictationActionSlot slot)
{
    auto assignments = m_dictationActionAssignments;
    assignments.insert(rawValue(slot),
                       id ? id->toString(QUuid::WithoutBraces).toUpper() : QString());
    setDictationActionAssignments(assignments);
}

void SettingsStore::addQuickAction(const QuickAction& action)
{
    auto actions = m_quickActions;
    actions.append(action);
    setQuickActions(actions);
}

void SettingsStore::updateQuickAction(const QuickAction& action)
{
    if (auto actions = SettingsValues::replacingQuickAction(m_quickActions, action))
        setQuickActions(*actions);
}

void SettingsStore::deleteQuickAction(const QUuid& id)
{
    setQuickActions(SettingsValues::removingQuickActions(m_quickActions, id));
}

// Slot assignments are left alone, so a slot that points to an id absent from the defaults gives
// no action afterwards.
void SettingsStore::resetQuickActions()
{
    setQuickActions(QuickAction::defaults());
}

// Blank words and exact duplicates are ignored without a signal. The comparison is case-sensitive,
// so "Qt" and "qt" can both be in the list.
void SettingsStore::addToPersonalDictionary(const QString& word)
{
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty() || m_personalDictionary.contains(trimmed))
        return;
    setPersonalDictionary(m_personalDictionary + QStringList{trimmed});
}

// The offsets refer to positions in the current list. Copying the survivors avoids the shift that
// removing one at a time would cause: offsets 0 and 2 of three words leave exactly the middle one.
// Offsets outside the list have no effect.
void SettingsStore::removeFromPersonalDictionary(const QSet<int>& offsets)
{
    QStringList kept;
    for (int i = 0; i < m_personalDictionary.size(); ++i) {
        if (!offsets.contains(i))
            kept.append(m_personalDictionary[i]);
    }
    setPersonalDictionary(kept);
}

// Persists the current member without signals; `setQuickActions` supplies those around the call.
void SettingsStore::saveQuickActions()
{
    SettingsValues::storeQuickActions(m_defaults, m_quickActions);
}

} // namespace kestrelink
