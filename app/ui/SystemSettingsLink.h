#pragma once

#include "platform/desktop/DesktopSettingsLauncher.h"

#include <QString>

#include <expected>

namespace kestrelink {

// Sends the user to the desktop's settings at `page`. Where no settings tool serves that page,
// the answer is the text that tells the user what to do instead, for the caller to show.
std::expected<void, QString> openSystemSettingsURL(platform::DesktopSettingsPage page);

} // namespace kestrelink
