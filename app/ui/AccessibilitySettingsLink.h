#pragma once

#include <QString>

#include <expected>

namespace kestrelink {

// Sends the user to the desktop's accessibility settings. Where no settings tool serves them,
// the answer is the text that tells the user how to turn on the accessibility bus instead.
std::expected<void, QString> openAccessibilitySettings();

} // namespace kestrelink
