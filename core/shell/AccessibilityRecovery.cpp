/*
 * Decides whether to reset and request a permission again, using two stored values: whether it was
 * ever held, and the build last attempted. The caller supplies the checks, actions and storage.
 * All callbacks must be set and defaults must be non-null, as none is tested here.
 */
#include "core/shell/AccessibilityRecovery.h"

#include "core/common/Constants.h"
#include "core/common/Logging.h"

namespace kestrelink {

AccessibilityRecoveryResult recoverAccessibilityIfNeeded(const AccessibilityRecoveryEnvironment& env)
{
    RecoveryDefaults& defaults = *env.defaults;
    const QString everKey = QString::fromUtf8(AccessibilityRecoveryKeys::hasEverHadAccessibility);
    if (env.isTrusted()) {
        defaults.setBool(everKey, true);
        return AccessibilityRecoveryResult::trusted;
    }
    // Without an earlier grant there is nothing to recover, so no attempt is recorded.
    if (!defaults.boolValue(everKey))
        return AccessibilityRecoveryResult::neverTrusted;

    const QString id = env.identity();
    const QString attemptedKey = QString::fromUtf8(AccessibilityRecoveryKeys::attemptedIdentity);
    const std::optional<QString> attempted = defaults.stringValue(attemptedKey);
    // Only the latest identity is stored, so any change of id, version or build permits another
    // attempt.
    if (attempted && *attempted == id) {
        qCInfo(Logger::app(), "Skipping Accessibility recovery; already attempted for %s",
               qUtf8Printable(id));
        return AccessibilityRecoveryResult::alreadyAttempted;
    }
    // Stored before anything runs, so that a crash during the attempt does not repeat it.
    defaults.setString(attemptedKey, id);
    // recoveryStarted means only that both calls returned; whether access came back shows in a
    // later isTrusted().
    env.resetPermission();
    env.requestPermission();
    return AccessibilityRecoveryResult::recoveryStarted;
}

QString accessibilityBuildIdentity(const QString& bundleIdentifier, const QString& shortVersion,
                                   const QString& buildVersion)
{
    const QString id = bundleIdentifier.isEmpty() ? QString::fromUtf8(AppConstants::bundleIdentifier)
                                                   : bundleIdentifier;
    const QString version = shortVersion.isEmpty() ? QStringLiteral("0") : shortVersion;
    const QString build = buildVersion.isEmpty() ? QStringLiteral("0") : buildVersion;
    // For example, id "app", version "1.2" and an empty build give "app:1.2:0".
    return id + QLatin1Char(':') + version + QLatin1Char(':') + build;
}

} // namespace kestrelink
