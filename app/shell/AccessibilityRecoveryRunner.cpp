/*
 * Asks the accessibility bus for its trust state on a pool thread, queues the answer to the
 * application's thread, and there wraps it in a set of callbacks for recoverAccessibilityIfNeeded,
 * whose result goes out through finished. The bus and the stored flags are held by reference and
 * must outlive the runner.
 */
#include "app/shell/AccessibilityRecoveryRunner.h"

#include "app/shell/BuildInfo.h"
#include "core/common/AppInfo.h"
#include "core/common/Constants.h"
#include "core/common/Logging.h"
#include "platform/accessibility/AccessibilityBus.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

namespace kestrelink {

AccessibilityRecoveryRunner::AccessibilityRecoveryRunner(platform::AccessibilityBus& bus,
                                                         RecoveryDefaults& defaults, QString identity,
                                                         QObject* parent)
    : QObject(parent)
    , m_bus(bus)
    , m_defaults(defaults)
    , m_identity(std::move(identity))
{
}

QString AccessibilityRecoveryRunner::currentBuildIdentity()
{
    return accessibilityBuildIdentity(QString::fromUtf8(AppConstants::bundleIdentifier),
                                      applicationVersion(), applicationBuildNumber());
}

void AccessibilityRecoveryRunner::start()
{
    QPointer<AccessibilityRecoveryRunner> self(this);
    // The task holds the bus itself, not the runner, so the bus must also outlive a check still
    // running after the runner is gone.
    platform::AccessibilityBus* bus = &m_bus;
    QThreadPool::globalInstance()->start([self, bus] {
        const bool trusted = bus->isTrusted();
        // Posting to qApp means the guarded pointer is tested on the interface thread, and a
        // runner destroyed meanwhile is skipped.
        QMetaObject::invokeMethod(
            qApp, [self, trusted] {
                if (self)
                    self->decide(trusted);
            },
            Qt::QueuedConnection);
    });
}

void AccessibilityRecoveryRunner::decide(bool trusted)
{
    AccessibilityRecoveryEnvironment env;
    // The answer is already known here, so the decision never blocks on the bus.
    env.isTrusted = [trusted] { return trusted; };
    env.resetPermission = [] {
        qCInfo(Logger::app(), "Accessibility access has no stored entry to reset here");
    };
    env.requestPermission = [] {
        qCInfo(Logger::app(), "Text capture lost its trust; the assistant panel shows what to do");
    };
    env.identity = [this] { return m_identity; };
    env.defaults = &m_defaults;
    Q_EMIT finished(recoverAccessibilityIfNeeded(env));
}

} // namespace kestrelink
