#include "app/ui/AccessibilitySettingsLink.h"

#include "platform/desktop/DesktopSettingsLauncher.h"

namespace kestrelink {

std::expected<void, QString> openAccessibilitySettings()
{
    return platform::DesktopSettingsLauncher().open(platform::DesktopSettingsPage::accessibility);
}

} // namespace kestrelink
