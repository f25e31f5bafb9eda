#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>

namespace kestrelink {

// One running program per session: the first launch owns a name on the session bus; a later
// launch asks the owner to open its library and ends. Two processes would otherwise write
// the same library index.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kestrelink.app.Instance")
public:
    enum class Claim {
        // This process owns the name and answers later launches.
        primary,
        // Another process owns it.
        secondary,
        // No session bus: the process runs without the guard.
        unavailable,
    };

    explicit SingleInstance(QDBusConnection bus = QDBusConnection::sessionBus(),
                            QString serviceName = defaultServiceName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    static QString defaultServiceName();
    static QString objectPath();

    Claim claim();
    // From a secondary launch: asks the owner to open its library. False when it did not answer.
    bool askPrimaryToReopen(std::chrono::milliseconds timeout = std::chrono::seconds(5));

public Q_SLOTS:
    // Called over the bus by a later launch.
    Q_SCRIPTABLE void Reopen();

Q_SIGNALS:
    void reopenRequested();

private:
    QDBusConnection m_bus;
    QString m_serviceName;
    bool m_registeredObject = false;
    bool m_ownsName = false;
};

} // namespace kestrelink
