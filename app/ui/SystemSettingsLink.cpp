/*
 * Passes the page to a temporary launcher and returns its answer unchanged.
 */
#include "app/ui/SystemSettingsLink.h"

namespace kestrelink {

std::expected<void, QString> openSystemSettingsURL(platform::DesktopSettingsPage page)
{
    return platform::DesktopSettingsLauncher().open(page);
}

} // namespace kestrelink
