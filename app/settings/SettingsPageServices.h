#pragma once

#include "app/capture/SetupAudioSession.h"
#include "core/ai/OnDeviceModelAvailability.h"
#include "core/settings/ProviderPaneModel.h"
#include "core/settings/SettingsPane.h"
#include "platform/desktop/DesktopSettingsLauncher.h"

#include <QUrl>
#include <QUuid>

#include <expected>
#include <functional>
#include <map>
#include <memory>

class QWidget;

namespace kestrelink {

class AIServiceManager;
class ApplicationActivation;
class HotkeyService;
class KeychainService;
class ProviderKeyRequests;
class LaunchAtLogin;
class SettingsManager;
class ShortcutStore;
class UserDefaults;

namespace platform {
class AudioDeviceMonitor;
class MotionPreference;
} // namespace platform

// What the settings pages are built with. The shell fills it once for the whole run; tests
// fill it with their own objects. Pages observe the shared objects and never own them.
struct SettingsPageServices {
    SettingsManager* settings = nullptr;
    UserDefaults* defaults = nullptr;
    ShortcutStore* shortcuts = nullptr;
    // Publishes which shortcuts the desktop refused; none shows no registration warnings.
    HotkeyService* hotkeys = nullptr;
    KeychainService* keychain = nullptr;
    // The connection test and the microphone check talk to the providers through it.
    AIServiceManager* ai = nullptr;
    platform::AudioDeviceMonitor* audioDevices = nullptr;
    ApplicationActivation* activation = nullptr;
    std::shared_ptr<platform::MotionPreference> motion;

    // Whether text of other applications can be captured; may block, so pages ask it off the
    // UI thread. None: the status is not shown.
    std::function<bool()> isAccessibilityTrusted;
    LaunchAtLogin* launchAtLogin = nullptr;
    std::function<OnDeviceModelAvailability()> onDeviceAvailability;
    // Where links go: the desktop's settings pages and web pages.
    std::function<std::expected<void, QString>(platform::DesktopSettingsPage)> openDesktopSettings;
    std::function<void(const QUrl&)> openURL;

    // The provider page's connection test (its deadline) and key check marks.
    SetupAudioSession::Options connectionTest;
    // The quick-action editor's test run (its deadline).
    SetupAudioSession::Options quickActionTest;
    ProviderPaneModel::Options providerPage;
    // Requests to open the AI Provider page at a key field; none: no page takes any.
    ProviderKeyRequests* keyRequests = nullptr;

    // Sections other features bring; an empty maker leaves the section out.
    std::function<QWidget*()> makeAppIconPicker;
    std::function<QWidget*()> makeMeetingDetectionSettings;
    std::function<QWidget*()> makeRecordingThemePicker;

    // Pages other features bring, each built with the action that shows a recording in the
    // library (used by the cloud page only). A page without a maker is not listed.
    using PageMaker = std::function<QWidget*(std::function<void(const QUuid&)> onReviewRecording)>;
    std::map<SettingsPane, PageMaker> otherPages;
};

} // namespace kestrelink

namespace kestrelink {

// `services` with the program's own links, activation signal and on-device model filled in
// where they are empty.
SettingsPageServices withDefaults(SettingsPageServices services);

} // namespace kestrelink
