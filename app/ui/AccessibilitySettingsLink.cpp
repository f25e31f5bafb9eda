/*
 * Asks the general settings opener for the accessibility page and returns its answer unchanged.
 */
#include "app/ui/AccessibilitySettingsLink.h"

#include "app/ui/SystemSettingsLink.h"

namespace kestrelink {

std::expected<void, QString> openAccessibilitySettings()
{
    return openSystemSettingsURL(platform::DesktopSettingsPage::accessibility);
}

} // namespace kestrelink
