#pragma once

#include "app/capture/SetupAudioSession.h"
#include "core/ai/AIProvider.h"
#include "core/ai/OnDeviceModelAvailability.h"
#include "core/setup/SetupPermission.h"
#include "platform/desktop/DesktopSettingsLauncher.h"

#include <QDateTime>
#include <QIcon>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kestrelink {

class AIServiceManager;
class ApplicationActivation;
class HotkeyService;
class KeychainService;
class SettingsManager;
class ShortcutStore;
class UserDefaults;

namespace platform {
class AudioDeviceMonitor;
class MotionPreference;
} // namespace platform

// The AI provider settings page as the setup's provider sheet holds it.
struct ProviderSheetPage {
    QWidget* page = nullptr;
    // A key is being saved or removed: the sheet stays open until the keyring answered.
    std::function<bool()> isWritingKey;
    // Lists a provider without a key on the page, without taking the focus: the stage's
    // choice shows there, checked.
    std::function<void(AIProvider)> listProvider;
};

// What the guided setup and the readiness page are built with. The shell fills it once for
// the whole run; tests fill it with their own objects. The views only observe these objects.
struct SetupServices {
    SettingsManager* settings = nullptr;
    UserDefaults* defaults = nullptr;
    KeychainService* keychain = nullptr;
    // The test sessions talk to the providers through it.
    AIServiceManager* ai = nullptr;
    // The shortcut recorder's store and the hotkeys the practice suspends.
    ShortcutStore* shortcuts = nullptr;
    HotkeyService* hotkeys = nullptr;
    // The sound server's devices: the microphone's name and whether recording can start.
    platform::AudioDeviceMonitor* audioDevices = nullptr;
    ApplicationActivation* activation = nullptr;
    std::shared_ptr<platform::MotionPreference> motion;

    // Whether text of other applications can be captured; may block, so it is asked off the
    // UI thread. None: never.
    std::function<bool()> isAccessibilityTrusted;
    std::function<OnDeviceModelAvailability()> onDeviceAvailability;
    // Whether on-device transcription can run for the user's language.
    std::function<PermissionStatus()> speechStatus;
    // Whether the session can capture the screen and other programs' sound.
    std::function<bool()> screenAccess;
    // Where links go: the desktop's settings, or the text to show where no tool serves them.
    std::function<std::expected<void, QString>(platform::DesktopSettingsPage)> openDesktopSettings;
    // The AI provider settings page, shown in the setup's provider sheet: opened at the key
    // field of `keyToEnter` when it names a provider. `writingChanged` runs whenever the page's
    // `isWritingKey` may have changed.
    std::function<ProviderSheetPage(std::optional<AIProvider> keyToEnter, std::function<void()> writingChanged)>
        makeProviderPage;
    // The application's icon as chosen, for the welcome hero.
    std::function<QIcon()> appIcon;
    // The test sessions' deadlines, recorder and recognizer.
    SetupAudioSession::Options testSession;
    // The moment setup finishes; the clock when empty.
    std::function<QDateTime()> now;
};

// `services` with the program's own links, activation signal, on-device model, speech model
// check and screen access filled in where they are empty.
SetupServices withDefaults(SetupServices services);

// The microphone as the setup sees it: authorized while the default source is a real input,
// restricted otherwise (nothing is ever asked on this desktop).
PermissionStatus microphoneStatus(const platform::AudioDeviceMonitor* devices);

} // namespace kestrelink
