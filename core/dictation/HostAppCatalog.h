#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

class UserDefaults;

// An application a keyboard types into: how to open it again once a dictation that ran in
// this program is done, and its display name.
struct HostApp {
    // An address of the application's own custom scheme.
    QString returnURL;
    QString name;

    friend bool operator==(const HostApp&, const HostApp&) = default;
};

// The host applications a keyboard knows, by bundle identifier.
namespace HostAppCatalog {

struct Entry {
    QString bundleIdentifier;
    HostApp app;
};

// Every entry, in the catalog's order.
const QList<Entry>& entries();

// The entry of the identifier trimmed of blanks and line breaks, matched exactly first and
// then regardless of case; none for none, a blank text or an unknown identifier.
std::optional<HostApp> app(const std::optional<QString>& bundleIdentifier);

} // namespace HostAppCatalog

// When a keyboard returns to its host application on its own.
namespace HostReturnPolicy {

// Boolean in the shared suite; true means the user switched automatic return off.
inline QString autoReturnDisabledKey() { return QStringLiteral("keyboard.autoReturnDisabled"); }
// How long after a moment it still counts as recent, in seconds.
inline constexpr double recencyWindow = 5.0;
// Two further intervals in seconds, kept for the keyboard, which decides what they govern;
// nothing in this program uses them.
inline constexpr double keyboardShortInterval = 2.0;
inline constexpr double keyboardLongInterval = 4.5;

// On unless a Boolean true is stored under the key.
bool isAutoReturnEnabled(UserDefaults& defaults);
// The identifier is the base or one of its sub-identifiers ("base.…"), regardless of case;
// never for an empty base.
bool matchesBundleIdentifier(const QString& identifier, const QString& base);
// Not earlier than `recencyWindow` before now; later dates count as recent.
bool isRecent(const QDateTime& date, const QDateTime& now);
// True exactly when neither flag is set and the count is positive; the keyboard decides what
// the flags and the count stand for.
bool shouldReturn(bool firstFlag, bool secondFlag, int count);

} // namespace HostReturnPolicy

} // namespace kestrelink
