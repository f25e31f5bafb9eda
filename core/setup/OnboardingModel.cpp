/*
 * Drives a guided setup as a state machine over the stage list of the chosen goal: advance() asks
 * canContinue(), commits what the stage edited and moves on, while goBack() steps back without
 * undoing saved settings. Practice results arrive through the tester's changed signal and settings
 * edits through the settings manager's; both lead to the model's own changed signal, after which a
 * view reads the getters again. Key flags come from an asynchronous chain begun by
 * refreshStoredKeys(), and the first chain to finish also decides on the first-run defaults. The
 * constructor starts neither that chain nor the accessibility check; refreshPermissions() starts
 * both.
 */
#include "core/setup/OnboardingModel.h"

#include "core/ai/AIServiceError.h"
#include "core/catalog/DictationModelCatalog.h"
#include "core/catalog/ModelCatalog.h"
#include "core/common/FutureDelivery.h"
#include "core/common/Logging.h"
#include "core/common/PlatformTexts.h"
#include "core/settings/GeneralPaneModel.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "core/setup/SetupTester.h"
#include "core/shortcuts/ShortcutVocabulary.h"

#include <QPointer>

namespace kestrelink {

namespace {

const QString kSelectedDictationModel = QStringLiteral("selectedDictationModel");
const QString kSelectedProvider = QStringLiteral("selectedProvider");
const QString kSelectedModel = QStringLiteral("selectedModel");

} // namespace

// One refresh of the key flags: the cloud providers asked one after the other.
struct OnboardingModel::KeyRefresh {
    QList<AIProvider> providers = AIProviders::cloudProviders();
    // Its size doubles as the index of the next provider to ask, so the providers must be
    // distinct: a repeated one would not make the hash grow and would be asked again without end.
    QHash<AIProvider, bool> keys;
};

OnboardingModel::OnboardingModel(Dependencies dependencies, bool replay, std::function<void()> onComplete,
                                 QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_replay(replay)
    , m_onComplete(std::move(onComplete))
    , m_sample(SetupFlow::practiceSample())
{
    // Filled in here so that advance() can call it without a check. The other callbacks may stay
    // empty and are tested before each use.
    if (!m_deps.now)
        m_deps.now = [] { return QDateTime::currentDateTimeUtc(); };
    if (m_deps.microphoneStatus)
        m_microphone = m_deps.microphoneStatus();
    // The result and the model choice are recorded before the signals are connected, so a result
    // the tester already holds does not count as a practice success and the first settings signal
    // is compared with real values.
    m_lastResult = m_deps.audio.result();
    m_practiceChoice = currentChoice();
    connect(&m_deps.audio, &SetupTester::changed, this, &OnboardingModel::audioChanged);
    connect(&m_deps.settings, &SettingsManager::changed, this, &OnboardingModel::settingsChanged);
}

OnboardingModel::~OnboardingModel() = default;

void OnboardingModel::setGoal(SetupGoal goal)
{
    // Practice flags and the shortcut are left alone here; advance() resets them when the goal
    // stage is committed.
    if (goal == m_goal)
        return;
    m_goal = goal;
    Q_EMIT changed();
}

int OnboardingModel::stepIndex() const
{
    // indexOf gives -1 for a stage that the goal's list lacks, and the lower bound turns that into
    // 0, so the step counter and both directions of travel start from the first stage.
    return std::max(0, int(stages().indexOf(m_stage)));
}

QString OnboardingModel::stepLabel() const
{
    return SetupFlow::stepLabel(stepIndex(), int(stages().size()));
}

// Read by the view and again by advance(), so a Continue that arrives while the stage is
// unfinished changes nothing.
bool OnboardingModel::canContinue() const
{
    switch (m_stage) {
    case SetupStage::welcome:
    case SetupStage::goal:
    case SetupStage::ready:
        return true;
    case SetupStage::permissions:
        // Writing needs no microphone. Accessibility is not required for any goal, so a user can
        // go on without it.
        return m_goal == SetupGoal::writing || m_microphone == PermissionStatus::authorized;
    case SetupStage::microphone:
        // The remembered flag keeps the stage passed after the tester has forgotten the sound it
        // heard.
        return m_microphoneConfirmed || m_deps.audio.heardAudio();
    case SetupStage::transcription:
        // The on-device provider never has a key entry, so a model without a provider fails.
        return transcriptionIsOnDevice() || hasStoredKey(transcriptionKeyProvider());
    case SetupStage::provider:
        return isProviderReady(m_deps.settings.selectedProvider());
    case SetupStage::shortcut:
        return m_shortcut.isSet() && !hasShortcutConflict();
    case SetupStage::practice:
        // A success or a skip is not enough while a new run is recording or being processed; its
        // outcome has to be in first.
        return (m_practiceSucceeded || m_practiceSkipped) && !m_deps.audio.busy() && !m_deps.audio.recording();
    }
    return false;
}

void OnboardingModel::goBack()
{
    // The test is stopped before the stage changes, so a recording does not run on behind another
    // page.
    m_deps.audio.cancel();
    m_deps.audio.clearError();
    // On the first stage the index stays 0, setStage() sees the same stage and no signal is sent.
    // From index 3 it goes to 2.
    setStage(stages().value(std::max(stepIndex() - 1, 0)), false);
}

void OnboardingModel::advance()
{
    if (!canContinue())
        return;
    if (m_stage == SetupStage::ready) {
        // applyFirstRunDefaults() reads this flag, so a later setup leaves the user's model
        // choices as they are.
        m_deps.settings.setHasCompletedOnboarding(true);
        // A skipped practice proved nothing: the readiness page keeps what it knew.
        if (!m_practiceSkipped) {
            m_deps.defaults.set(lastSuccessfulPracticeKey(), m_deps.now());
            m_deps.defaults.set(lastPracticeKindKey(), SetupFlow::practiceKind(m_goal));
        }
        qCInfo(Logger::ui(), "Guided setup finished goal=%s", qUtf8Printable(rawValue(m_goal)));
        // May destroy this model: nothing after it.
        if (const auto complete = m_onComplete)
            complete();
        return;
    }
    switch (m_stage) {
    case SetupStage::goal:
        // Leaving the goal stage loads the saved shortcut of that goal, which also drops an
        // unsaved edit made for another goal. Practice state goes too, because a rewrite and a
        // transcription prove different things.
        loadShortcutForGoal();
        m_practiceSucceeded = false;
        m_practiceSkipped = false;
        m_deps.audio.clearResult();
        break;
    case SetupStage::microphone:
        // Saved before the cancel() below. It only turns from false to true here, so passing the
        // stage again without a new test keeps the confirmation.
        m_microphoneConfirmed = m_deps.audio.heardAudio() || m_microphoneConfirmed;
        break;
    case SetupStage::shortcut:
        // Dictation and meetings share the dictation shortcut. The practice choice does not
        // include shortcuts, so saving one leaves a practice result valid.
        if (m_goal == SetupGoal::writing)
            m_deps.settings.setHotkey(m_shortcut.keyCode, m_shortcut.modifiers);
        else
            m_deps.settings.setDictationHotkey(m_shortcut.keyCode, m_shortcut.modifiers);
        break;
    default:
        break;
    }
    // Stops what is still running and drops its error so that the next page does not show it. The
    // result is not cleared, so a successful practice survives the move.
    m_deps.audio.cancel();
    m_deps.audio.clearError();
    nextStage();
}

void OnboardingModel::nextStage()
{
    const QList<SetupStage> list = stages();
    // The upper bound keeps the last stage in place: in a list of 7, index 5 goes to 6 and index 6
    // stays at 6, where setStage() returns without a signal.
    setStage(list.value(std::min(int(list.size()) - 1, stepIndex() + 1)), true);
}

void OnboardingModel::close()
{
    // A first setup cannot be closed this way; it ends through advance() on the ready stage.
    if (!m_replay)
        return;
    m_deps.audio.cancel();
    // Calls a local copy, because the callback may destroy this model and the member with it.
    // Nothing may touch the model after the call.
    if (const auto complete = m_onComplete)
        complete();
}

void OnboardingModel::setStage(SetupStage stage, bool animated)
{
    if (stage == m_stage)
        return;
    // The stage is stored before either signal, so a slot that reads the model sees the new stage,
    // and stageChanged comes first so a view can set up its transition before the general redraw.
    m_stage = stage;
    Q_EMIT stageChanged(animated);
    Q_EMIT changed();
}

void OnboardingModel::refreshPermissions()
{
    // The accessibility answer comes later and sends its own changed signal; the microphone status
    // is read on the spot. Without a check the answer is set to false at once, so it counts as
    // known rather than pending.
    if (m_deps.checkAccessibility)
        m_accessibility.ask(this, m_deps.checkAccessibility(), [this] { Q_EMIT changed(); });
    else
        m_accessibility.set(false);
    if (m_deps.microphoneStatus)
        m_microphone = m_deps.microphoneStatus();
    Q_EMIT changed();
    // Key flags keep their old values until the chain ends, which sends changed again.
    refreshStoredKeys();
}

void OnboardingModel::loadShortcutForGoal()
{
    const SettingsManager& settings = m_deps.settings;
    // Replaces whatever is being edited with the saved value, so call it before the user starts to
    // edit and not during it.
    m_shortcut = m_goal == SetupGoal::writing
        ? Shortcut{settings.hotkeyKeyCode(), settings.hotkeyModifiers()}
        : Shortcut{settings.dictationHotkeyKeyCode(), settings.dictationHotkeyModifiers()};
    Q_EMIT changed();
}

void OnboardingModel::resetPractice()
{
    // The flag for a refused key is left as it is, since it is read only while the practice counts
    // as skipped and skipPractice() sets it anew.
    m_practiceSucceeded = false;
    m_practiceSkipped = false;
    m_deps.audio.cancel();
    m_deps.audio.clearResult();
    Q_EMIT changed();
}

void OnboardingModel::audioChanged()
{
    const QString result = m_deps.audio.result();
    // The tester's signal also covers changes other than the result, so only a text that differs
    // from the last one seen counts. An empty result is remembered without being a success: after
    // "hello" and then an empty text, "hello" counts as new.
    if (result != m_lastResult) {
        m_lastResult = result;
        if (!result.isEmpty())
            m_practiceSucceeded = true;
    }
    Q_EMIT changed();
}

void OnboardingModel::settingsChanged(const QString&)
{
    // The practice proved one transcription model and one writing model: a change of either,
    // from any stage or the provider sheet, voids it.
    const PracticeChoice now = currentChoice();
    if (now != m_practiceChoice) {
        // Stored before the reset, so a settings signal that arrives during it compares equal and
        // does not reset again. resetPractice() sends changed itself, hence the return.
        m_practiceChoice = now;
        resetPractice();
        return;
    }
    Q_EMIT changed();
}

OnboardingModel::PracticeChoice OnboardingModel::currentChoice() const
{
    const SettingsManager& settings = m_deps.settings;
    return {settings.selectedDictationModel(), settings.selectedProvider(), settings.selectedModel()};
}

// ---- permissions

QList<SetupPermission> OnboardingModel::permissionRows() const
{
    QList<SetupPermission> rows;
    // The microphone row appears for the goals where canContinue() asks for it. Its button reads
    // "Allow" in the one state where requestMicrophoneAccess() reads the status again instead of
    // sending the user to the settings.
    if (m_goal != SetupGoal::writing) {
        rows.append({SetupPermissionKind::microphone, QStringLiteral("Microphone"),
                     QStringLiteral("So Kestrelink can hear your voice."), QStringLiteral("mic"), SetupColor::orange,
                     m_microphone == PermissionStatus::authorized,
                     m_microphone == PermissionStatus::notDetermined ? QStringLiteral("Allow")
                                                                     : QStringLiteral("Open Settings")});
    }
    rows.append({SetupPermissionKind::accessibility, QStringLiteral("Accessibility"),
                 QStringLiteral("To capture selected text and insert your result in other apps."),
                 QStringLiteral("accessibility"), SetupColor::cyan, accessibility(), QStringLiteral("Open Settings")});
    return rows;
}

bool OnboardingModel::requestMicrophoneAccess()
{
    // True for every settled status, granted or refused: asking again would not change it, but the
    // desktop's settings can.
    if (m_microphone != PermissionStatus::notDetermined)
        return true;
    // The desktop asks nobody: the sound server's answer is all there is to wait for.
    refreshPermissions();
    return false;
}

bool OnboardingModel::showsSpeechHelp() const
{
    if (!m_deps.speechStatus)
        return false;
    const PermissionStatus speech = m_deps.speechStatus();
    return speech == PermissionStatus::denied || speech == PermissionStatus::restricted;
}

void OnboardingModel::setTroubleshooting(bool open)
{
    if (open == m_troubleshooting)
        return;
    m_troubleshooting = open;
    Q_EMIT changed();
}

// ---- keys

void OnboardingModel::refreshStoredKeys()
{
    // Refreshes are not merged: each rebuilds the flags whole, and the last to finish stands.
    ++m_keyRefreshes;
    // The shared state is held by the callback of each pending question and goes away with the
    // last one.
    askNextKey(std::make_shared<KeyRefresh>());
}

void OnboardingModel::askNextKey(const std::shared_ptr<KeyRefresh>& refresh)
{
    // Asks one provider per pass. With three providers the hash size runs 0, 1, 2 as the index,
    // and at 3 the chain is complete. With an empty list it completes at once.
    if (refresh->keys.size() < refresh->providers.size()) {
        const AIProvider provider = refresh->providers.at(refresh->keys.size());
        deliverTo(this, m_deps.keychain.hasAPIKeyAsync(provider), [this, refresh, provider](bool stored) {
            refresh->keys.insert(provider, stored);
            askNextKey(refresh);
        });
        return;
    }
    // Pairs with the increment in refreshStoredKeys(). The counter is used instead of a flag
    // because refreshes can overlap, and it is back at 0 only when the last has finished.
    --m_keyRefreshes;
    m_storedKeys = refresh->keys;
    if (!m_initializedDefaults) {
        // Set before the defaults are applied, since those settings changes can call back into
        // this model. It is set even when no default is applied, so the decision is made once per
        // model.
        m_initializedDefaults = true;
        applyFirstRunDefaults(refresh->keys);
    }
    Q_EMIT changed();
}

void OnboardingModel::applyFirstRunDefaults(const QHash<AIProvider, bool>& keys)
{
    // Only a first setup without any key: a user who already has a key made choices.
    if (m_deps.settings.hasCompletedOnboarding() || keys.values().contains(true))
        return;
    qCInfo(Logger::ui(), "Guided setup applies the first-run defaults");
    m_deps.settings.setSelectedDictationModel(DictationModelCatalog::defaultModelID());
    m_deps.settings.setDictationCleanupEnabled(false);
    // Without a usable on-device model the selected provider stays as it was, and the user
    // connects a key on the provider stage.
    if (m_deps.onDeviceAvailability && isAvailable(m_deps.onDeviceAvailability())) {
        m_deps.settings.setSelectedProvider(AIProvider::appleOnDevice);
        m_deps.settings.setSelectedModel(ModelCatalog::defaultModel(AIProvider::appleOnDevice));
    }
}

void OnboardingModel::setShowingProvider(bool showing)
{
    if (showing == m_showingProvider)
        return;
    m_showingProvider = showing;
    // Forgets the key field on closing, so the next plain opening does not start at an old
    // provider.
    if (!showing)
        m_providerSheetKey.reset();
    Q_EMIT changed();
}

void OnboardingModel::showProviderSheet(std::optional<AIProvider> keyToEnter)
{
    if (m_showingProvider)
        return;
    // Set before the sheet is shown, so the changed signal finds both values in place. A provider
    // that needs no key has no field to start at and gives none.
    m_providerSheetKey = keyToEnter && requiresAPIKey(*keyToEnter) ? keyToEnter : std::nullopt;
    setShowingProvider(true);
}

void OnboardingModel::providerSheetDone()
{
    setShowingProvider(false);
    // Picks up keys that were saved or removed in the sheet. The flags follow when the answers are
    // in, so Continue may stay disabled for a moment.
    refreshPermissions();
}

// ---- transcription

void OnboardingModel::selectTranscriptionModel(const QString& modelID)
{
    m_deps.settings.setSelectedDictationModel(modelID);
    // Cleared here as well as through settingsChanged(), so choosing the model that is already
    // selected also drops the result.
    m_practiceSucceeded = false;
    m_deps.audio.clearResult();
    Q_EMIT changed();
}

bool OnboardingModel::transcriptionIsOnDevice() const
{
    return m_deps.settings.selectedDictationModel() == DictationModelCatalog::defaultModelID();
}

AIProvider OnboardingModel::transcriptionKeyProvider() const
{
    return DictationModelCatalog::provider(m_deps.settings.selectedDictationModel()).value_or(AIProvider::appleOnDevice);
}

QString OnboardingModel::transcriptionSentText() const
{
    return QStringLiteral("Your practice recording is sent to ") + displayName(transcriptionKeyProvider())
        + QStringLiteral(" for transcription using your API key.");
}

QString OnboardingModel::transcriptionKeyButtonTitle() const
{
    return hasStoredKey(transcriptionKeyProvider()) ? QStringLiteral("Manage provider key")
                                                    : QStringLiteral("Add provider key");
}

QString OnboardingModel::transcriptionKeyStatus() const
{
    return hasStoredKey(transcriptionKeyProvider()) ? QStringLiteral("Key saved · connection checked in practice")
                                                    : QStringLiteral("Add a key to continue");
}

void OnboardingModel::showTranscriptionKeySheet()
{
    const AIProvider provider = transcriptionKeyProvider();
    // With a key stored the sheet opens at no particular field, for managing; without one it opens
    // where the key is to be entered.
    showProviderSheet(hasStoredKey(provider) ? std::nullopt : std::optional(provider));
}

QString OnboardingModel::transcriptionFootnote()
{
    return QStringLiteral("This test checks transcription. AI polish is an optional writing feature you can "
                          "configure in Settings.");
}

// ---- provider

bool OnboardingModel::isProviderReady(AIProvider provider) const
{
    if (provider == AIProvider::appleOnDevice)
        return m_deps.onDeviceAvailability && isAvailable(m_deps.onDeviceAvailability());
    return hasStoredKey(provider);
}

QString OnboardingModel::providerStatusLine(AIProvider provider, bool ready) const
{
    if (provider == AIProvider::appleOnDevice) {
        if (ready)
            return PlatformTexts::setupOnDeviceProviderReady();
        return statusMessage(m_deps.onDeviceAvailability ? m_deps.onDeviceAvailability()
                                                         : OnDeviceModelAvailability::unsupportedOS);
    }
    return ready ? QStringLiteral("Key saved · connection checked in practice")
                 : QStringLiteral("Connect your own API key");
}

QString OnboardingModel::providerStatusSymbol(AIProvider provider, bool ready) const
{
    // Selection wins over readiness, so a selected provider without a key still shows the
    // checkmark; its missing key is told by the status line and the Continue hint.
    if (provider == m_deps.settings.selectedProvider())
        return QStringLiteral("checkmark.circle.fill");
    return ready ? QStringLiteral("circle") : QStringLiteral("plus.circle");
}

bool OnboardingModel::isProviderRowEnabled(AIProvider provider, bool ready) const
{
    // A cloud row without a key stays enabled because choosing it opens the key sheet. An
    // on-device row that is not ready has nothing to offer, and chooseProvider() ignores it.
    return ready || provider != AIProvider::appleOnDevice;
}

void OnboardingModel::chooseProvider(AIProvider provider, bool ready)
{
    if (!ready) {
        // A cloud provider without a key: the sheet, at that provider's key field.
        if (provider != AIProvider::appleOnDevice)
            showProviderSheet(provider);
        return;
    }
    // Choosing the current provider again must not replace the user's model with that provider's
    // default, which the lines below would do.
    if (provider == m_deps.settings.selectedProvider())
        return;
    m_deps.settings.setSelectedProvider(provider);
    m_deps.settings.setSelectedModel(ModelCatalog::defaultModel(provider));
}

QString OnboardingModel::providerContinueHint() const
{
    const AIProvider selected = m_deps.settings.selectedProvider();
    if (m_stage != SetupStage::provider || isProviderReady(selected))
        return {};
    if (!requiresAPIKey(selected))
        return QStringLiteral("Choose a provider with a saved API key to continue.");
    return QStringLiteral("Save an API key for ") + displayName(selected)
        + QStringLiteral(", or choose a provider with a saved key, to continue.");
}

// ---- shortcut

RegisteredHotkey OnboardingModel::editedHotkey() const
{
    return m_goal == SetupGoal::writing ? RegisteredHotkey::assistant : RegisteredHotkey::dictation;
}

void OnboardingModel::updateShortcut(quint32 keyCode, quint32 modifiers)
{
    m_shortcut = Shortcut{keyCode, modifiers};
    Q_EMIT changed();
}

bool OnboardingModel::hasShortcutConflict() const
{
    // An unset shortcut is no conflict, but canContinue() still refuses it.
    if (!m_shortcut.isSet())
        return false;
    const SettingsManager& settings = m_deps.settings;
    // Compared with the other actions' saved shortcuts only, so the edited shortcut's own
    // saved value is never a conflict.
    const Shortcut counterpart = m_goal == SetupGoal::writing
        ? Shortcut{settings.dictationHotkeyKeyCode(), settings.dictationHotkeyModifiers()}
        : Shortcut{settings.hotkeyKeyCode(), settings.hotkeyModifiers()};
    const Shortcut screenshot{settings.screenshotHotkeyKeyCode(), settings.screenshotHotkeyModifiers()};
    // Both the key and the modifiers must match. The checks for a set shortcut keep actions
    // without one out of the comparison.
    return (counterpart.isSet() && counterpart == m_shortcut) || (screenshot.isSet() && screenshot == m_shortcut);
}

QString OnboardingModel::shortcutText() const
{
    return shortcutDisplayText(m_shortcut.keyCode, m_shortcut.modifiers);
}

QString OnboardingModel::shortcutInstruction() const
{
    if (m_goal == SetupGoal::writing)
        return QStringLiteral("Select text in any app, then press ") + shortcutText()
            + QStringLiteral(" to open the assistant.");
    return QStringLiteral("Place your cursor in a text field, press ") + shortcutText()
        + QStringLiteral(", speak, then press it again to insert your words.");
}

QString OnboardingModel::shortcutConflictText()
{
    return QStringLiteral("This shortcut is already assigned to another action. Choose a different combination.");
}

QString OnboardingModel::meetingsShortcutNote()
{
    return QStringLiteral("Start meeting recordings from the library. This shortcut is for everyday dictation.");
}

void OnboardingModel::setRegistrationFailures(std::set<RegisteredHotkey> failed)
{
    if (failed == m_registrationFailures)
        return;
    m_registrationFailures = std::move(failed);
    Q_EMIT changed();
}

std::optional<QString> OnboardingModel::shortcutRegistrationWarning() const
{
    const RegisteredHotkey edited = editedHotkey();
    const SettingsManager& settings = m_deps.settings;
    const Shortcut saved = edited == RegisteredHotkey::assistant
        ? Shortcut{settings.hotkeyKeyCode(), settings.hotkeyModifiers()}
        : Shortcut{settings.dictationHotkeyKeyCode(), settings.dictationHotkeyModifiers()};
    // A conflict with another action says more, and a shortcut not saved yet was never tried.
    if (hasShortcutConflict() || m_shortcut != saved || !m_registrationFailures.contains(edited))
        return std::nullopt;
    return GeneralPaneModel::shortcutMessage(false, true);
}

// ---- practice

void OnboardingModel::setSample(const QString& sample)
{
    if (sample == m_sample)
        return;
    m_sample = sample;
    // The earlier run proved another text, so it is cancelled and its result dropped; this also
    // sends changed.
    resetPractice();
}

void OnboardingModel::runPractice()
{
    SetupTester& audio = m_deps.audio;
    // Comes before the branches, so a second press while an answer is awaited is ignored instead
    // of starting another run.
    if (audio.busy())
        return;
    if (m_goal == SetupGoal::writing) {
        if (m_sample.trimmed().isEmpty())
            return;
        // Success is cleared before the run and never set here; it comes back through
        // audioChanged() when a result arrives.
        m_practiceSucceeded = false;
        m_practiceSkipped = false;
        audio.testRewrite(m_sample, SetupFlow::practiceInstruction());
    } else if (!audio.recording()) {
        m_practiceSucceeded = false;
        audio.startMicrophoneTest();
    } else {
        // For dictation and meetings the same button toggles: the first press records, the second
        // stops and transcribes with the model selected at that moment.
        audio.stopAndTranscribe(m_deps.settings.selectedDictationModel());
    }
    Q_EMIT changed();
}

void OnboardingModel::cancelPractice()
{
    m_deps.audio.cancel();
}

QString OnboardingModel::practiceButtonTitle() const
{
    const SetupTester& audio = m_deps.audio;
    if (m_goal == SetupGoal::writing)
        return audio.busy() ? QStringLiteral("Rewriting…") : QStringLiteral("Try rewrite");
    // Recording is tested before busy, so the button offers to stop for as long as sound is being
    // taken.
    if (audio.recording())
        return QStringLiteral("Stop and transcribe");
    return audio.busy() ? QStringLiteral("Transcribing…") : QStringLiteral("Record a sentence");
}

bool OnboardingModel::practiceButtonEnabled() const
{
    if (m_deps.audio.busy())
        return false;
    // Mirrors the checks in runPractice(), so the button is not enabled for a blank sample that
    // the run would ignore. Keep the two in step.
    return m_goal != SetupGoal::writing || !m_sample.trimmed().isEmpty();
}

QString OnboardingModel::practiceResultTitle() const
{
    return m_goal == SetupGoal::writing ? QStringLiteral("Your provider worked") : QStringLiteral("Transcription worked");
}

QString OnboardingModel::practiceShortcutCaption() const
{
    return QStringLiteral("Or press ") + shortcutText() + QStringLiteral(" to ")
        + (m_goal == SetupGoal::writing ? QStringLiteral("run the rewrite")
                                        : QStringLiteral("start or stop this practice recording"))
        + QStringLiteral(".");
}

QString OnboardingModel::dictationPracticeHint()
{
    return QStringLiteral("Try: “I’ll send the updated version this afternoon.”");
}

// ---- ready

bool OnboardingModel::canSkipPractice() const
{
    const SetupTester& audio = m_deps.audio;
    // Skipping needs a real failure on screen: not before a first try, not while a retry is
    // running, and not for dictation or meetings.
    return m_stage == SetupStage::practice && m_goal == SetupGoal::writing && !m_practiceSucceeded
        && audio.error().has_value() && !audio.busy();
}

void OnboardingModel::skipPractice()
{
    if (!canSkipPractice())
        return;
    qCInfo(Logger::ui(), "Guided setup: writing practice skipped after a provider failure");
    m_practiceSkipped = true;
    // Must be read before clearError(), which removes the text it compares. Later pages rely on
    // this flag alone.
    m_practiceKeyRefused = m_deps.audio.error() == AIServiceError::refusedKeyText();
    m_deps.audio.clearError();
    nextStage();
}

QString OnboardingModel::practiceSkipNote() const
{
    // Before the skip the live error decides, afterwards the saved flag, because the error is gone
    // by then. No error at all compares unequal and gives the general note.
    const bool refused = m_practiceSkipped ? m_practiceKeyRefused
                                           : m_deps.audio.error() == AIServiceError::refusedKeyText();
    if (refused)
        return QStringLiteral("Your provider did not accept the API key. Fix it on the AI Provider page in "
                              "Settings; the assistant will work once the key is accepted.");
    return QStringLiteral("The assistant will work once your provider answers.");
}

QString OnboardingModel::subtitle() const
{
    if (m_stage == SetupStage::ready && m_practiceSkipped)
        return QStringLiteral("Setup is done. ") + practiceSkipNote();
    return SetupFlow::subtitle(m_stage, m_goal,
                               m_deps.onDeviceAvailability && isAvailable(m_deps.onDeviceAvailability()));
}

QString OnboardingModel::readyVerifiedText() const
{
    // The refused key is tested first, as it is the narrower case of a skipped practice; the flag
    // alone is not enough, since it can outlast a skip that was reset.
    if (m_practiceSkipped && m_practiceKeyRefused)
        return QStringLiteral("First rewrite tried: your provider did not accept the API key");
    if (m_practiceSkipped)
        return QStringLiteral("First rewrite tried: your provider did not answer");
    return QStringLiteral("First ")
        + (m_goal == SetupGoal::writing ? QStringLiteral("rewrite") : QStringLiteral("transcription"))
        + QStringLiteral(" verified");
}

QString OnboardingModel::readyShortcutText() const
{
    return QStringLiteral("Your shortcut: ") + shortcutText();
}

} // namespace kestrelink
