/*
 * Loads the user's preferences from a key-value store into members, and writes each later change
 * back to it. The constructor does the loading, including one-time migrations guarded by flags in
 * the same store, and it emits no signals of its own. Single shortcut setters go through
 * `assignShortcut` and `writeShortcut`, while the pair setters wrap two of them behind a shared
 * suppression flag so that one notification goes out. Edits to the quick actions build a new list
 * and hand it to `setQuickActions`. The assistant model is the exception to the cached members: it
 * is read from the store on demand.
 */
#include "core/settings/SettingsManager.h"

#include "core/catalog/DictationModelCatalog.h"
#include "core/catalog/ModelCatalog.h"
#include "core/common/Logging.h"
#include "core/common/NotificationCenter.h"
#include "core/settings/SettingsValues.h"
#include "core/settings/UserDefaults.h"

namespace kestrelink {

namespace {

// These strings name the entries on disk, and the setters pass the same strings to `changed`.
// Renaming one would leave the old stored value unread and alter what observers receive.
const QString kRecordingTheme = QStringLiteral("recordingTheme");
const QString kSelectedProvider = QStringLiteral("selectedProvider");
const QString kSelectedModel = QStringLiteral("selectedModel");
const QString kSelectedDictationModel = QStringLiteral("selectedDictationModel");
const QString kDictationCleanupEnabled = QStringLiteral("dictationCleanupEnabled");
const QString kDictationStyle = QStringLiteral("dictationStyle");
const QString kPersonalDictionary = QStringLiteral("personalDictionary");
const QString kPerAppStyles = QStringLiteral("perAppStyles");
const QString kPrompts = QStringLiteral("prompts");
const QString kSelectedPromptIndex = QStringLiteral("selectedPromptIndex");
const QString kHotkeyKeyCode = QStringLiteral("hotkeyKeyCode");
const QString kHotkeyModifiers = QStringLiteral("hotkeyModifiers");
const QString kDictationHotkeyKeyCode = QStringLiteral("dictationHotkeyKeyCode");
const QString kDictationHotkeyModifiers = QStringLiteral("dictationHotkeyModifiers");
const QString kScreenshotHotkeyKeyCode = QStringLiteral("screenshotHotkeyKeyCode");
const QString kScreenshotHotkeyModifiers = QStringLiteral("screenshotHotkeyModifiers");
const QString kHasCompletedOnboarding = QStringLiteral("hasCompletedOnboarding");
const QString kQuickActions = QStringLiteral("quickActions");
const QString kWhisperMigrated = QStringLiteral("whisperToMiniDictationMigrated");
const QString kHotkeySentinelMigrated = QStringLiteral("hotkeySentinelMigrated");

// The provider's raw value becomes part of the key, so each provider remembers its own assistant
// model and switching providers does not overwrite another one's choice.
QString assistantModelKey(AIProvider provider)
{
    return QStringLiteral("assistantModel.") + rawValue(provider);
}

} // namespace

SettingsManager& SettingsManager::shared()
{
    // Built on the first call and never deleted, so it has no destructor run at exit that could
    // depend on the order in which other static objects go away.
    static SettingsManager* instance =
        new SettingsManager(UserDefaults::standard(), NotificationCenter::shared());
    return *instance;
}

SettingsManager::SettingsManager(UserDefaults& defaults, NotificationCenter& notifications,
                                 QObject* parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_notifications(notifications)
{
    m_recordingTheme = SettingsValues::enumValue(defaults, kRecordingTheme, RecordingTheme::notch);
    // The provider must be known before the model is loaded, because both the fallback model and
    // the normalisation below depend on it.
    m_selectedProvider = SettingsValues::enumValue(defaults, kSelectedProvider, AIProvider::claude);

    const QString takenModel =
        defaults.string(kSelectedModel).value_or(defaultModel(m_selectedProvider));
    m_selectedModel = SettingsValues::normalizedTextModel(takenModel, m_selectedProvider);
    // Written back only when normalisation changed something. A missing entry whose default is
    // already in normal form therefore stays missing.
    if (m_selectedModel != takenModel)
        defaults.set(kSelectedModel, m_selectedModel);

    const QString takenDictationModel =
        defaults.string(kSelectedDictationModel).value_or(DictationModelCatalog::defaultModelID());
    // The flag is read once, before it is set below, and passed on negated: the second argument of
    // `migratedModelID` is true only while the store has no record of the migration. Setting the
    // flag afterwards makes later starts pass false.
    const bool whisperMigrated = defaults.boolReading(kWhisperMigrated);
    m_selectedDictationModel =
        DictationModelCatalog::migratedModelID(takenDictationModel, !whisperMigrated);
    if (m_selectedDictationModel != takenDictationModel)
        defaults.set(kSelectedDictationModel, m_selectedDictationModel);
    if (!whisperMigrated)
        defaults.set(kWhisperMigrated, true);

    m_dictationCleanupEnabled = defaults.boolean(kDictationCleanupEnabled).value_or(true);
    m_dictationStyle = SettingsValues::enumValue(defaults, kDictationStyle, DictationStyle::clean);
    m_personalDictionary = SettingsValues::stringList(defaults, kPersonalDictionary).value_or(QStringList());
    m_perAppStyles = SettingsValues::stringMap(defaults, kPerAppStyles).value_or(QMap<QString, QString>());
    // The built-in prompts stand unless there is stored data that also decodes. A list that
    // decodes to zero prompts still replaces them.
    m_prompts = RephrasePrompt::defaults();
    if (auto data = defaults.data(kPrompts)) {
        if (auto decoded = RephrasePrompt::decodeList(*data))
            m_prompts = *decoded;
    }
    m_selectedPromptIndex = defaults.integerReading(kSelectedPromptIndex);

    // Key code 0 once meant "no shortcut"; it is a real key (A), so stored zeros of the two
    // shortcuts that had it are rewritten once to the explicit sentinel.
    const bool sentinelMigrated = defaults.boolReading(kHotkeySentinelMigrated);
    // The optionals are kept apart from the members because the migration must tell a stored 0
    // from a missing entry. A missing assistant key gives 39 and compares unequal to 0, so it is
    // not rewritten; a stored 0 becomes 4294967295 in both the member and the store.
    const auto storedAssistantKey = SettingsValues::uint32Value(defaults, kHotkeyKeyCode);
    const auto storedDictationKey = SettingsValues::uint32Value(defaults, kDictationHotkeyKeyCode);
    m_hotkeyKeyCode = storedAssistantKey.value_or(39);
    m_dictationHotkeyKeyCode = storedDictationKey.value_or(49);
    if (!sentinelMigrated) {
        if (storedAssistantKey == 0u) {
            m_hotkeyKeyCode = noShortcutKeyCode;
            defaults.set(kHotkeyKeyCode, noShortcutKeyCode);
        }
        if (storedDictationKey == 0u) {
            m_dictationHotkeyKeyCode = noShortcutKeyCode;
            defaults.set(kDictationHotkeyKeyCode, noShortcutKeyCode);
        }
        // Set even when neither key was 0, since from now on a stored 0 has to be taken as the
        // real key. Without the flag, a user who picks that key would lose the shortcut at the
        // next start.
        defaults.set(kHotkeySentinelMigrated, true);
    }
    m_hotkeyModifiers = SettingsValues::uint32Value(defaults, kHotkeyModifiers).value_or(256);
    m_dictationHotkeyModifiers =
        SettingsValues::uint32Value(defaults, kDictationHotkeyModifiers).value_or(6144);
    // The screenshot shortcut takes no part in the migration above, so a stored 0 is kept as it
    // is.
    m_screenshotHotkeyKeyCode = SettingsValues::uint32Value(defaults, kScreenshotHotkeyKeyCode).value_or(19);
    m_screenshotHotkeyModifiers =
        SettingsValues::uint32Value(defaults, kScreenshotHotkeyModifiers).value_or(768);

    m_hasCompletedOnboarding = defaults.boolReading(kHasCompletedOnboarding);

    // The key-value mirror of the quick actions needs an entitlement that this platform does
    // not have, so the local copy is the only one.
    m_quickActions = QuickAction::defaults();
    // When the data is missing or does not decode, the defaults live in memory only. Nothing is
    // written until the list is next saved.
    if (auto data = defaults.data(kQuickActions)) {
        if (auto decoded = QuickAction::decodeList(*data))
            m_quickActions = *decoded;
    }
}

void SettingsManager::setRecordingTheme(RecordingTheme theme)
{
    Q_EMIT objectWillChange();
    m_recordingTheme = theme;
    // The constructor reads the theme back under `kRecordingTheme`, so the key used inside `store`
    // has to remain the same string.
    RecordingThemes::store(m_defaults, theme);
    Q_EMIT changed(kRecordingTheme);
    m_notifications.post(SettingsNotification::recordingThemeChanged());
}

// Changes the provider alone and leaves `m_selectedModel` as it was. The constructor fits the
// model to the provider the next time the settings are loaded.
void SettingsManager::setSelectedProvider(AIProvider provider)
{
    Q_EMIT objectWillChange();
    m_selectedProvider = provider;
    m_defaults.set(kSelectedProvider, rawValue(provider));
    Q_EMIT changed(kSelectedProvider);
}

void SettingsManager::setSelectedModel(const QString& model)
{
    Q_EMIT objectWillChange();
    m_selectedModel = model;
    m_defaults.set(kSelectedModel, model);
    Q_EMIT changed(kSelectedModel);
}

// Passes the catalog the selected provider, the selected text model and the stored choice for that
// provider, which is empty when none was ever saved. Since nothing is cached, the answer follows a
// change of provider at once.
QString SettingsManager::assistantModel() const
{
    return ModelCatalog::assistantModel(m_selectedProvider, m_selectedModel,
                                        m_defaults.string(assistantModelKey(m_selectedProvider)));
}

// A model that the catalog does not know for the selected provider is dropped silently: nothing is
// stored and no signal is emitted. Select the provider first, because both the check and the key
// use the current one.
void SettingsManager::setAssistantModel(const QString& model)
{
    if (!ModelCatalog::isKnownModel(model, m_selectedProvider))
        return;
    Q_EMIT objectWillChange();
    m_defaults.set(assistantModelKey(m_selectedProvider), model);
    // Observers get the plain property name, not the per-provider key the value was stored under.
    Q_EMIT changed(QStringLiteral("assistantModel"));
}

void SettingsManager::setSelectedDictationModel(const QString& model)
{
    Q_EMIT objectWillChange();
    m_selectedDictationModel = model;
    m_defaults.set(kSelectedDictationModel, model);
    Q_EMIT changed(kSelectedDictationModel);
}

void SettingsManager::setDictationCleanupEnabled(bool enabled)
{
    Q_EMIT objectWillChange();
    m_dictationCleanupEnabled = enabled;
    m_defaults.set(kDictationCleanupEnabled, enabled);
    Q_EMIT changed(kDictationCleanupEnabled);
}

void SettingsManager::setDictationStyle(DictationStyle style)
{
    Q_EMIT objectWillChange();
    m_dictationStyle = style;
    m_defaults.set(kDictationStyle, rawValue(style));
    Q_EMIT changed(kDictationStyle);
}

void SettingsManager::setPersonalDictionary(const QStringList& words)
{
    Q_EMIT objectWillChange();
    m_personalDictionary = words;
    m_defaults.set(kPersonalDictionary, QVariant(words));
    Q_EMIT changed(kPersonalDictionary);
}

void SettingsManager::setPerAppStyles(const QMap<QString, QString>& styles)
{
    Q_EMIT objectWillChange();
    m_perAppStyles = styles;
    // The store takes a `QVariant`, so the string map is copied into a `QVariantMap` first.
    QVariantMap stored;
    for (auto it = styles.begin(); it != styles.end(); ++it)
        stored.insert(it.key(), it.value());
    m_defaults.set(kPerAppStyles, stored);
    Q_EMIT changed(kPerAppStyles);
}

// Suppression holds back only the notification. The value is still stored and `changed` still
// fires for each half of a shortcut.
void SettingsManager::writeShortcut(const QString& key, quint32 value, const QString& notification)
{
    m_defaults.set(key, value);
    Q_EMIT changed(key);
    if (!m_suppressHotkeyNotification)
        m_notifications.post(notification);
}

// `field` refers to the member behind the setter. It is updated before `writeShortcut` runs, so a
// listener that reads the getter during `changed` or the notification sees the new value.
void SettingsManager::assignShortcut(quint32& field, const QString& key, quint32 value,
                                     const QString& notification)
{
    Q_EMIT objectWillChange();
    field = value;
    writeShortcut(key, value, notification);
}

void SettingsManager::setHotkeyKeyCode(quint32 value)
{
    assignShortcut(m_hotkeyKeyCode, kHotkeyKeyCode, value, SettingsNotification::hotkeyChanged());
}

void SettingsManager::setHotkeyModifiers(quint32 value)
{
    assignShortcut(m_hotkeyModifiers, kHotkeyModifiers, value, SettingsNotification::hotkeyChanged());
}

void SettingsManager::setDictationHotkeyKeyCode(quint32 value)
{
    assignShortcut(m_dictationHotkeyKeyCode, kDictationHotkeyKeyCode, value,
                   SettingsNotification::dictationHotkeyChanged());
}

void SettingsManager::setDictationHotkeyModifiers(quint32 value)
{
    assignShortcut(m_dictationHotkeyModifiers, kDictationHotkeyModifiers, value,
                   SettingsNotification::dictationHotkeyChanged());
}

void SettingsManager::setScreenshotHotkeyKeyCode(quint32 value)
{
    assignShortcut(m_screenshotHotkeyKeyCode, kScreenshotHotkeyKeyCode, value,
                   SettingsNotification::screenshotHotkeyChanged());
}

void SettingsManager::setScreenshotHotkeyModifiers(quint32 value)
{
    assignShortcut(m_screenshotHotkeyModifiers, kScreenshotHotkeyModifiers, value,
                   SettingsNotification::screenshotHotkeyChanged());
}

void SettingsManager::setHasCompletedOnboarding(bool completed)
{
    Q_EMIT objectWillChange();
    m_hasCompletedOnboarding = completed;
    m_defaults.set(kHasCompletedOnboarding, completed);
    Q_EMIT changed(kHasCompletedOnboarding);
}

void SettingsManager::setQuickActions(const QList<QuickAction>& actions)
{
    Q_EMIT objectWillChange();
    m_quickActions = actions;
    saveQuickActions();
    Q_EMIT changed(kQuickActions);
}

// Falls back to the global style in three cases: no identifier was given, the map has no entry for
// it, or the entry's text is not the raw value of a style. The lookup is an exact, case-sensitive
// match.
DictationStyle SettingsManager::dictationStyle(const std::optional<QString>& bundleIdentifier) const
{
    if (bundleIdentifier) {
        const auto it = m_perAppStyles.find(*bundleIdentifier);
        if (it != m_perAppStyles.end()) {
            if (auto style = fromRawValue<DictationStyle>(it.value()))
                return *style;
        }
    }
    return m_dictationStyle;
}

// Without the flag, the first setter would announce the new key code together with the old
// modifiers. With it, `setHotkey(49, 256)` stores both numbers, emits `changed` twice and then
// posts a single `hotkeyChanged`, at which point listeners read the complete pair.
void SettingsManager::setHotkey(quint32 keyCode, quint32 modifiers)
{
    m_suppressHotkeyNotification = true;
    setHotkeyKeyCode(keyCode);
    setHotkeyModifiers(modifiers);
    // Must be cleared before returning, because the flag is shared by the three shortcuts and
    // would otherwise silence later single setters as well.
    m_suppressHotkeyNotification = false;
    m_notifications.post(SettingsNotification::hotkeyChanged());
}

void SettingsManager::setDictationHotkey(quint32 keyCode, quint32 modifiers)
{
    m_suppressHotkeyNotification = true;
    setDictationHotkeyKeyCode(keyCode);
    setDictationHotkeyModifiers(modifiers);
    m_suppressHotkeyNotification = false;
    m_notifications.post(SettingsNotification::dictationHotkeyChanged());
}

void SettingsManager::setScreenshotHotkey(quint32 keyCode, quint32 modifiers)
{
    m_suppressHotkeyNotification = true;
    setScreenshotHotkeyKeyCode(keyCode);
    setScreenshotHotkeyModifiers(modifiers);
    m_suppressHotkeyNotification = false;
    m_notifications.post(SettingsNotification::screenshotHotkeyChanged());
}

void SettingsManager::addQuickAction(const QuickAction& action)
{
    auto actions = m_quickActions;
    actions.append(action);
    setQuickActions(actions);
}

// When the helper returns no list, nothing is stored and no signal is emitted.
void SettingsManager::updateQuickAction(const QuickAction& action)
{
    if (auto actions = SettingsValues::replacingQuickAction(m_quickActions, action))
        setQuickActions(*actions);
}

// Goes through the setter unconditionally, so the list is saved and observers are told even if the
// id matched nothing.
void SettingsManager::deleteQuickAction(const QUuid& id)
{
    setQuickActions(SettingsValues::removingQuickActions(m_quickActions, id));
}

// Writes the current list without any signals. `setQuickActions` calls it between its two signals.
void SettingsManager::saveQuickActions()
{
    SettingsValues::storeQuickActions(m_defaults, m_quickActions);
}

} // namespace kestrelink

namespace kestrelink::RecordingThemes {

// Touches only the store. The signals and the notification come from `setRecordingTheme`, so a
// direct call leaves a live settings object's member unchanged.
void store(UserDefaults& defaults, RecordingTheme theme)
{
    defaults.set(storageKey(), rawValue(theme));
}

} // namespace kestrelink::RecordingThemes
