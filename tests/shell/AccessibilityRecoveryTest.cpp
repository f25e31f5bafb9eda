/*
 * Runs the recovery decision against an in-memory store and checks its result, what it writes and
 * the order in which its callbacks run. A Launch stands for one installation: its store and call
 * log outlive a run, so successive run calls act like successive starts of the program. String
 * writes and the two permission callbacks go into the same log, which is what lets a test compare
 * their order.
 */
#include "core/shell/AccessibilityRecovery.h"

#include <gtest/gtest.h>

#include <map>

using namespace kestrelink;

namespace {

class MemoryDefaults : public RecoveryDefaults {
public:
    bool boolValue(const QString& key) const override
    {
        const auto it = bools.find(key);
        // An unknown key reads as false, and find does not insert it, so an empty bools still
        // proves that nothing was written.
        return it != bools.end() && it->second;
    }
    // Left out of the log: the exact call sequences the test expects hold string writes and
    // callbacks alone.
    void setBool(const QString& key, bool value) override { bools[key] = value; }
    std::optional<QString> stringValue(const QString& key) const override
    {
        const auto it = strings.find(key);
        if (it == strings.end())
            return std::nullopt;
        return it->second;
    }
    void setString(const QString& key, const QString& value) override
    {
        strings[key] = value;
        writes.push_back(QStringLiteral("string:") + key);
    }

    std::map<QString, bool> bools;
    std::map<QString, QString> strings;
    // Refers to the log of the owning Launch, which must outlive this store.
    std::vector<QString>& writes;
    explicit MemoryDefaults(std::vector<QString>& log)
        : writes(log)
    {
    }
};

struct Launch {
    // Must stay above defaults, which takes a reference to it: the log is then built first and
    // destroyed last.
    std::vector<QString> calls;
    MemoryDefaults defaults{calls};

    AccessibilityRecoveryResult run(bool trusted, const QString& identity)
    {
        AccessibilityRecoveryEnvironment env;
        env.isTrusted = [trusted] { return trusted; };
        env.resetPermission = [this] { calls.push_back(QStringLiteral("reset")); };
        env.requestPermission = [this] { calls.push_back(QStringLiteral("request")); };
        env.identity = [identity] { return identity; };
        env.defaults = &defaults;
        return recoverAccessibilityIfNeeded(env);
    }
};

const QString ever = QStringLiteral("hasEverHadAccessibility");
const QString attempted = QStringLiteral("accessibilityRecoveryAttemptedIdentity");

} // namespace

TEST(AccessibilityRecovery, DecisionTableAcrossLaunches)
{
    using R = AccessibilityRecoveryResult;
    Launch device;
    const QString build87 = QStringLiteral("com.kestrelink.app:1.4.2:87");
    const QString build88 = QStringLiteral("com.kestrelink.app:1.4.2:88");

    // First launch ever, untrusted: nothing to recover, nothing written, nothing run.
    EXPECT_EQ(device.run(false, build87), R::neverTrusted);
    EXPECT_TRUE(device.calls.empty());
    EXPECT_TRUE(device.defaults.bools.empty());

    // Trusted: the flag is set, the attempted identity left alone.
    EXPECT_EQ(device.run(true, build87), R::trusted);
    EXPECT_TRUE(device.defaults.boolValue(ever));
    EXPECT_FALSE(device.defaults.stringValue(attempted).has_value());

    // Trust lost: identity stored first, then reset, then request.
    EXPECT_EQ(device.run(false, build87), R::recoveryStarted);
    EXPECT_EQ(device.calls, (std::vector<QString>{"string:" + attempted, "reset", "request"}));
    EXPECT_EQ(device.defaults.stringValue(attempted), build87);

    // Same build again: skipped.
    device.calls.clear();
    // The stored identity equals this build's, so the run stops before it writes the identity or
    // calls reset and request.
    EXPECT_EQ(device.run(false, build87), R::alreadyAttempted);
    EXPECT_TRUE(device.calls.empty());

    // A new build gets one attempt of its own.
    EXPECT_EQ(device.run(false, build88), R::recoveryStarted);
    EXPECT_EQ(device.defaults.stringValue(attempted), build88);

    // Trusted again: the flag stays, the stored identity is untouched.
    EXPECT_EQ(device.run(true, build88), R::trusted);
    EXPECT_EQ(device.defaults.stringValue(attempted), build88);
    EXPECT_TRUE(device.defaults.boolValue(ever));
}

// The parts are joined by colons. An empty version or build becomes 0 and an empty application ID
// the default one, so "", "0.1.0", "" gives com.kestrelink.app:0.1.0:0.
TEST(AccessibilityRecovery, BuildIdentityFillsMissingParts)
{
    EXPECT_EQ(accessibilityBuildIdentity("com.kestrelink.app", "1.4.2", "87"), "com.kestrelink.app:1.4.2:87");
    EXPECT_EQ(accessibilityBuildIdentity("com.kestrelink.app", "", "87"), "com.kestrelink.app:0:87");
    EXPECT_EQ(accessibilityBuildIdentity("", "0.1.0", ""), "com.kestrelink.app:0.1.0:0");
}
