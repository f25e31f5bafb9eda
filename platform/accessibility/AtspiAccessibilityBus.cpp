/*
 * Answers two separate questions: whether input can be synthesized, which canSynthesizeInput
 * decides, and whether the session's accessibility status object says it is switched on, read with
 * one blocking D-Bus property call. Neither answer depends on the other. The bus status is not
 * cached: each call opens and closes a connection of its own, so a later call sees a changed
 * setting.
 */
#include "platform/accessibility/AtspiAccessibilityBus.h"

#include "core/common/Logging.h"
#include "platform/accessibility/InputTrust.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace kestrelink::platform {

namespace {

const QString busService = QStringLiteral("org.a11y.Bus");
const QString busPath = QStringLiteral("/org/a11y/bus");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString statusInterface = QStringLiteral("org.a11y.Status");
const QString enabledProperty = QStringLiteral("IsEnabled");

} // namespace

AtspiAccessibilityBus::AtspiAccessibilityBus(std::chrono::milliseconds callTimeout)
    : m_callTimeout(callTimeout)
{
}

bool AtspiAccessibilityBus::isBusEnabled()
{
    // A connection of this thread's own: the default session connection belongs to the UI
    // thread's event loop.
    const QString name = QStringLiteral("kestrelink-a11y-status");
    bool enabled = false;
    {
        // The inner scope ends the life of this handle before disconnectFromBus closes the
        // connection by its name.
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (bus.isConnected()) {
            QDBusMessage get = QDBusMessage::createMethodCall(busService, busPath,
                                                              propertiesInterface,
                                                              QStringLiteral("Get"));
            get << statusInterface << enabledProperty;
            const QDBusMessage reply = bus.call(get, QDBus::Block, int(m_callTimeout.count()));
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
                // Only a real boolean counts, as toBool() alone would also turn a non-zero number
                // into true.
                enabled = value.typeId() == QMetaType::Bool && value.toBool();
            } else {
                qCInfo(Logger::app(), "Accessibility bus status unavailable");
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return enabled;
}

bool AtspiAccessibilityBus::isTrusted()
{
    return canSynthesizeInput();
}

} // namespace kestrelink::platform
