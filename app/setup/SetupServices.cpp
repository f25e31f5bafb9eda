/*
 * Completes a SetupServices with working callbacks and translates the audio monitor's microphone
 * access into a permission status. A callback the caller has set is kept, so single pieces can be
 * replaced. The default checks look at the system when they are called, not when they are built,
 * so a later call can give a new answer.
 */
#include "app/setup/SetupServices.h"

#include "app/ui/ApplicationActivation.h"
#include "app/ui/SystemSettingsLink.h"
#include "core/ai/SystemLanguageModel.h"
#include "platform/audio/AudioDeviceMonitor.h"
#include "platform/speech/OnDeviceFileRecognizer.h"

#include <QGuiApplication>

namespace kestrelink {

SetupServices withDefaults(SetupServices services)
{
    if (!services.activation)
        services.activation = &ApplicationActivation::shared();
    if (!services.openDesktopSettings)
        services.openDesktopSettings = openSystemSettingsURL;
    if (!services.onDeviceAvailability) {
        services.onDeviceAvailability = [model = SystemLanguageModel::systemDefault()] {
            return model->availability();
        };
    }
    if (!services.speechStatus) {
        // Authorized exactly when the recognizer the test session uses finds its model.
        const auto recognizer = services.testSession.recognizer;
        services.speechStatus = [recognizer] {
            const QString root = recognizer.modelRoot.isEmpty() ? platform::OnDeviceFileRecognizer::systemModelRoot()
                                                                : recognizer.modelRoot;
            return platform::OnDeviceFileRecognizer::findModel(root, recognizer.locale)
                ? PermissionStatus::authorized
                : PermissionStatus::restricted;
        };
    }
    if (!services.screenAccess) {
        // The monitor is held as a plain pointer and must outlive this callback. On Wayland, or
        // with no monitor, the answer is false before any device is asked.
        services.screenAccess = [devices = services.audioDevices] {
            // Region capture needs an X11 session, meeting audio a default output with a monitor.
            return QGuiApplication::platformName() == QLatin1String("xcb") && devices
                && devices->systemAudioAccess() == platform::AudioDeviceMonitor::DeviceAccess::allowed;
        };
    }
    return services;
}

PermissionStatus microphoneStatus(const platform::AudioDeviceMonitor* devices)
{
    if (devices && devices->microphoneAccess() == platform::AudioDeviceMonitor::DeviceAccess::allowed)
        return PermissionStatus::authorized;
    return PermissionStatus::restricted;
}

} // namespace kestrelink
