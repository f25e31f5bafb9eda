/*
 * Uses ownership of a session-bus name to decide which process is the running one. A launch calls
 * claim() first: the primary keeps its exported object and receives Reopen() calls, which it turns
 * into the reopenRequested signal, while a secondary uses askPrimaryToReopen() to send such a
 * call. Two flags record what this process holds on the bus, and the destructor gives back just
 * that.
 */
#include "app/shell/SingleInstance.h"

#include "core/common/Logging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace kestrelink {

SingleInstance::SingleInstance(QDBusConnection bus, QString serviceName, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_serviceName(std::move(serviceName))
{
}

SingleInstance::~SingleInstance()
{
    if (m_registeredObject)
        m_bus.unregisterObject(objectPath());
    if (m_ownsName)
        m_bus.unregisterService(m_serviceName);
}

QString SingleInstance::defaultServiceName()
{
    return QStringLiteral("com.kestrelink.app");
}

QString SingleInstance::objectPath()
{
    return QStringLiteral("/com/kestrelink/app");
}

SingleInstance::Claim SingleInstance::claim()
{
    if (!m_bus.isConnected() || !m_bus.interface()) {
        qCWarning(Logger::app(), "No session bus; running without the single-instance guard");
        return Claim::unavailable;
    }
    // The object is in place before the name is taken, so that a launch that sees the name
    // can always reach it.
    if (!m_registeredObject)
        m_registeredObject = m_bus.registerObject(objectPath(), this, QDBusConnection::ExportScriptableSlots);
    // Without queueing, a launch that loses gets its answer at once and does not inherit the name
    // later; without replacement, a later launch can't take the name from this process.
    const auto reply = m_bus.interface()->registerService(m_serviceName,
                                                          QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        qCWarning(Logger::app(), "Could not claim the session-bus name: %s",
                  qUtf8Printable(reply.error().message()));
        return Claim::unavailable;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_ownsName = true;
        return Claim::primary;
    }
    // A secondary does not answer launches, so it withdraws its object; clearing the flag keeps
    // the destructor from unregistering it again.
    if (m_registeredObject) {
        m_bus.unregisterObject(objectPath());
        m_registeredObject = false;
    }
    return Claim::secondary;
}

bool SingleInstance::askPrimaryToReopen(std::chrono::milliseconds timeout)
{
    // The interface name must match the class's D-Bus Interface entry, and the method name must
    // match the slot's spelling.
    QDBusMessage call = QDBusMessage::createMethodCall(
        m_serviceName, objectPath(), QStringLiteral("com.kestrelink.app.Instance"), QStringLiteral("Reopen"));
    // Blocks the calling thread until a reply or the timeout; the default of five seconds arrives
    // here as 5000.
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, int(timeout.count()));
    // An error reply and a timeout both end here, since neither is a ReplyMessage.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCWarning(Logger::app(), "The running instance did not answer: %s",
                  qUtf8Printable(reply.errorMessage()));
        return false;
    }
    return true;
}

void SingleInstance::Reopen()
{
    qCInfo(Logger::app(), "Reopen requested by a second launch");
    // Directly connected handlers run before the bus reply is sent, so their time counts against
    // the caller's timeout.
    Q_EMIT reopenRequested();
}

} // namespace kestrelink
