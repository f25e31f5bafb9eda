#pragma once

#include "core/ai/AIProvider.h"
#include "core/ai/OnDeviceModelAvailability.h"
#include "core/common/LatestAnswer.h"
#include "core/setup/SetupFlow.h"
#include "core/setup/SetupPermission.h"
#include "core/shortcuts/RegisteredHotkey.h"
#include "core/shortcuts/Shortcut.h"

#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace kestrelink {

class KeychainService;
class SettingsManager;
class SetupTester;
class UserDefaults;

// The guided setup without its window: the goal and the stage on screen, the step counter,
// when Continue is allowed and what Back and Continue do, which keys and permissions the
// stages see, the first-run defaults, the practice run and finishing setup. The view draws
// what this says and forwards the user's actions here. Main thread only.
class OnboardingModel : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        SettingsManager& settings;
        UserDefaults& defaults;
        KeychainService& keychain;
        // The setup's own test session.
        SetupTester& audio;
        // Whether text of other applications can be captured, answered off the UI thread.
        // None: never.
        std::function<QFuture<bool>()> checkAccessibility;
        std::function<PermissionStatus()> microphoneStatus;
        // The speech recognizer of this computer: whether it can run for the user's language.
        std::function<PermissionStatus()> speechStatus;
        std::function<OnDeviceModelAvailability()> onDeviceAvailability;
        // The moment setup finishes; the clock when empty.
        std::function<QDateTime()> now;
    };

    // Keys of the practice record written when setup finishes.
    static QString lastSuccessfulPracticeKey() { return QStringLiteral("setup.lastSuccessfulPractice"); }
    static QString lastPracticeKindKey() { return QStringLiteral("setup.lastPracticeKind"); }

    // `replay`: opened again from the readiness page, with a Close control. `onComplete` runs
    // when setup finishes, or in replay mode when the user closes it; it may destroy this.
    OnboardingModel(Dependencies dependencies, bool replay, std::function<void()> onComplete,
                    QObject* parent = nullptr);
    ~OnboardingModel() override;

    bool replay() const { return m_replay; }
    SetupGoal goal() const { return m_goal; }
    // The goal cards: the goal and nothing else; the stage list follows at once.
    void setGoal(SetupGoal goal);
    SetupStage stage() const { return m_stage; }

    QList<SetupStage> stages() const { return SetupFlow::stages(m_goal); }
    // Position of the stage in the goal's list; 0 when absent.
    int stepIndex() const;
    QString stepLabel() const;
    QString title() const { return SetupFlow::title(m_stage, m_goal); }
    QString subtitle() const;
    QString primaryButtonTitle() const { return SetupFlow::primaryButtonTitle(m_stage); }
    bool canGoBack() const { return stepIndex() > 0; }

    bool canContinue() const;
    // Back: stops the running test and steps back one stage; undoes nothing Continue saved.
    void goBack();
    // Continue: commits the stage and moves on, or finishes setup on the last stage.
    void advance();
    void nextStage();
    // Replay mode only: stops the test and ends the setup without saving anything.
    void close();

    // Reads the permissions again and starts the key refresh. Runs when the view appears,
    // when the application becomes active and when the provider sheet closes.
    void refreshPermissions();
    void loadShortcutForGoal();
    // A changed choice makes an earlier practice result void.
    void resetPractice();

    // Permissions.
    // False until the first answer arrives.
    bool accessibility() const { return m_accessibility.value().value_or(false); }
    bool accessibilityKnown() const { return m_accessibility.value().has_value(); }
    PermissionStatus microphone() const { return m_microphone; }
    QList<SetupPermission> permissionRows() const;
    // The microphone row's button: true when it should open the desktop's settings. While
    // nothing is known yet it reads the permissions again instead.
    bool requestMicrophoneAccess();
    bool showsMeetingAudioNote() const { return m_goal == SetupGoal::meetings; }
    // The error line's help button: speech recognition cannot run here.
    bool showsSpeechHelp() const;

    // The microphone stage.
    bool microphoneConfirmed() const { return m_microphoneConfirmed; }
    bool troubleshooting() const { return m_troubleshooting; }
    void setTroubleshooting(bool open);

    // Keys: a provider counts as having a key once the key store says one exists, also when
    // the keyring is locked; the practice run proves it works.
    bool hasStoredKey(AIProvider provider) const { return m_storedKeys.value(provider, false); }
    QHash<AIProvider, bool> storedKeys() const { return m_storedKeys; }
    bool isRefreshingKeys() const { return m_keyRefreshes > 0; }
    bool initializedDefaults() const { return m_initializedDefaults; }
    void refreshStoredKeys();
    bool showingProvider() const { return m_showingProvider; }
    void setShowingProvider(bool showing);
    // The sheet, opened at the key field of `keyToEnter`.
    void showProviderSheet(std::optional<AIProvider> keyToEnter);
    // The cloud provider whose key field the open sheet starts at; none: the page as it is.
    std::optional<AIProvider> providerSheetKey() const { return m_providerSheetKey; }
    // "Done" in the provider sheet.
    void providerSheetDone();

    // The transcription stage.
    void selectTranscriptionModel(const QString& modelID);
    bool transcriptionIsOnDevice() const;
    // The provider whose key the chosen transcription model needs (on-device for none).
    AIProvider transcriptionKeyProvider() const;
    QString transcriptionSentText() const;
    QString transcriptionKeyButtonTitle() const;
    QString transcriptionKeyStatus() const;
    // The key button: the sheet, at the chosen model's provider's key field while it has none.
    void showTranscriptionKeySheet();
    static QString transcriptionFootnote();

    // The provider stage.
    bool isProviderReady(AIProvider provider) const;
    // The row's status line, for the readiness taken when the row was built.
    QString providerStatusLine(AIProvider provider, bool ready) const;
    QString providerStatusSymbol(AIProvider provider, bool ready) const;
    bool isProviderRowEnabled(AIProvider provider, bool ready) const;
    void chooseProvider(AIProvider provider, bool ready);
    // Why Continue waits on the provider stage; empty while it can go on.
    QString providerContinueHint() const;

    // The shortcut stage: the goal's shortcut as edited, saved only by Continue.
    Shortcut shortcut() const { return m_shortcut; }
    RegisteredHotkey editedHotkey() const;
    void updateShortcut(quint32 keyCode, quint32 modifiers);
    bool hasShortcutConflict() const;
    QString shortcutText() const;
    QString shortcutInstruction() const;
    static QString shortcutConflictText();
    static QString meetingsShortcutNote();
    // The shortcuts the desktop refused, as the hotkey service last published them.
    void setRegistrationFailures(std::set<RegisteredHotkey> failed);
    // The settings' warning, while the shortcut shown is the saved one this goal uses and the
    // desktop refused it (practice runs on an in-app listener, which never tells).
    std::optional<QString> shortcutRegistrationWarning() const;

    // The practice stage.
    QString sample() const { return m_sample; }
    void setSample(const QString& sample);
    bool practiceSucceeded() const { return m_practiceSucceeded; }
    // The practice button and the practice shortcut.
    void runPractice();
    void cancelPractice();
    QString practiceButtonTitle() const;
    bool practiceButtonEnabled() const;
    QString practiceResultTitle() const;
    QString practiceShortcutCaption() const;
    static QString dictationPracticeHint();
    // A writing practice the provider did not answer: setup may finish without it, and the
    // ready stage says so instead of a verified rewrite.
    bool canSkipPractice() const;
    void skipPractice();
    bool practiceSkipped() const { return m_practiceSkipped; }
    // What the failure means for the assistant: a refused key says so and where to fix it.
    QString practiceSkipNote() const;

    // The ready stage.
    QString readyVerifiedText() const;
    QString readyShortcutText() const;

Q_SIGNALS:
    // Anything shown changed.
    void changed();
    // Another stage is on screen; `animated` for a step forward.
    void stageChanged(bool animated);

private:
    void setStage(SetupStage stage, bool animated);
    void audioChanged();
    void settingsChanged(const QString& property);
    struct KeyRefresh;
    void askNextKey(const std::shared_ptr<KeyRefresh>& refresh);
    void applyFirstRunDefaults(const QHash<AIProvider, bool>& keys);
    struct PracticeChoice {
        QString dictationModel;
        AIProvider provider = AIProvider::claude;
        QString model;
        friend bool operator==(const PracticeChoice&, const PracticeChoice&) = default;
    };
    PracticeChoice currentChoice() const;

    Dependencies m_deps;
    bool m_replay;
    std::function<void()> m_onComplete;

    SetupGoal m_goal = SetupGoal::dictation;
    SetupStage m_stage = SetupStage::welcome;
    LatestAnswer<bool> m_accessibility;
    PermissionStatus m_microphone = PermissionStatus::notDetermined;
    QHash<AIProvider, bool> m_storedKeys;
    int m_keyRefreshes = 0;
    bool m_microphoneConfirmed = false;
    bool m_troubleshooting = false;
    QString m_sample;
    bool m_practiceSucceeded = false;
    bool m_practiceSkipped = false;
    // The skipped practice's provider refused the key, rather than not answering.
    bool m_practiceKeyRefused = false;
    bool m_showingProvider = false;
    std::optional<AIProvider> m_providerSheetKey;
    Shortcut m_shortcut{0, 0};
    std::set<RegisteredHotkey> m_registrationFailures;
    bool m_initializedDefaults = false;
    // The test's result as last seen, to tell a new one.
    QString m_lastResult;
    PracticeChoice m_practiceChoice;
};

} // namespace kestrelink
