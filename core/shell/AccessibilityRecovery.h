#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace kestrelink {

// The stored flags the recovery reads and writes.
class RecoveryDefaults {
public:
    virtual ~RecoveryDefaults() = default;
    virtual bool boolValue(const QString& key) const = 0;
    virtual void setBool(const QString& key, bool value) = 0;
    virtual std::optional<QString> stringValue(const QString& key) const = 0;
    virtual void setString(const QString& key, const QString& value) = 0;
};

// The operations the recovery decision calls, passed in by its caller.
struct AccessibilityRecoveryEnvironment {
    std::function<bool()> isTrusted;
    std::function<void()> resetPermission;
    std::function<void()> requestPermission;
    std::function<QString()> identity;
    RecoveryDefaults* defaults = nullptr;
};

enum class AccessibilityRecoveryResult {
    trusted = 0,
    neverTrusted = 1,
    recoveryStarted = 2,
    alreadyAttempted = 3,
};

namespace AccessibilityRecoveryKeys {
inline constexpr const char* hasEverHadAccessibility = "hasEverHadAccessibility";
inline constexpr const char* attemptedIdentity = "accessibilityRecoveryAttemptedIdentity";
} // namespace AccessibilityRecoveryKeys

// Once per build, asks again for the accessibility access that an earlier launch had and this
// one has lost. Remembers that access was ever granted, and for which build the request was
// last made, so that an untrusted build is asked at most once.
AccessibilityRecoveryResult recoverAccessibilityIfNeeded(const AccessibilityRecoveryEnvironment& env);

// "<bundle id>:<version>:<build>", with "com.kestrelink.app" for an empty id and "0" for a
// missing version or build.
QString accessibilityBuildIdentity(const QString& bundleIdentifier, const QString& shortVersion,
                                   const QString& buildVersion);

} // namespace kestrelink
