#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace kestrelink {

class UserDefaults;

// The shared suite of a keyboard extension and the application's URL scheme.
namespace AppGroup {
inline QString identifier() { return QStringLiteral("group.com.kestrelink"); }
inline QString urlScheme() { return QStringLiteral("kestrelink"); }
inline QString keyboardHasBeenUsedKey() { return QStringLiteral("keyboardHasBeenUsed"); }
inline QString captureModeKey() { return QStringLiteral("keyboard.voice.captureMode"); }

// "kestrelink://" followed by `path`; nothing when that does not form a valid address.
std::optional<QUrl> url(const QString& path);

// The shared suite; the standard defaults when the suite cannot be used.
UserDefaults& defaults();
} // namespace AppGroup

} // namespace kestrelink
