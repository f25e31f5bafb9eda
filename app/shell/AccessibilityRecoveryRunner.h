#pragma once

#include "core/shell/AccessibilityRecovery.h"

#include <QObject>

#include <functional>

namespace kestrelink {

namespace platform {
class AccessibilityBus;
}

// Runs the launch-time accessibility recovery: the trust check runs on a worker thread; the
// decision and the stored flags are handled back on the UI thread. On this desktop there is no
// stored permission to reset, and no silent request either: the desktop-wide accessibility
// setting is the user's to change, and the assistant panel shows what to do when text cannot
// be captured.
class AccessibilityRecoveryRunner : public QObject {
    Q_OBJECT
public:
    AccessibilityRecoveryRunner(platform::AccessibilityBus& bus, RecoveryDefaults& defaults,
                                QString identity, QObject* parent = nullptr);

    void start();

    // The identity of the running build.
    static QString currentBuildIdentity();

Q_SIGNALS:
    void finished(kestrelink::AccessibilityRecoveryResult result);

private:
    void decide(bool trusted);

    platform::AccessibilityBus& m_bus;
    RecoveryDefaults& m_defaults;
    QString m_identity;
};

} // namespace kestrelink
