/*
 * Completes a set of page services: empty entries for activation, links and on-device availability
 * get the program's own, while entries already set, such as a test's, are kept.
 */
#include "app/settings/SettingsPageServices.h"

#include "app/ui/ApplicationActivation.h"
#include "app/ui/SystemSettingsLink.h"
#include "core/ai/SystemLanguageModel.h"

#include <QDesktopServices>

namespace kestrelink {

SettingsPageServices withDefaults(SettingsPageServices services)
{
    if (!services.activation)
        services.activation = &ApplicationActivation::shared();
    if (!services.openDesktopSettings)
        services.openDesktopSettings = openSystemSettingsURL;
    if (!services.openURL)
        services.openURL = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    if (!services.onDeviceAvailability) {
        // The model is fetched once, here; its availability is asked anew on each call.
        services.onDeviceAvailability = [model = SystemLanguageModel::systemDefault()] {
            return model->availability();
        };
    }
    return services;
}

} // namespace kestrelink
