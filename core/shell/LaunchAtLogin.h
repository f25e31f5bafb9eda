#pragma once

#include <QObject>

namespace kestrelink {

// Whether the program starts when the user logs in, as the settings pages see it. The shell's
// login-item service implements it over the desktop's autostart entry.
class LaunchAtLogin : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool requiresApproval READ requiresApproval NOTIFY requiresApprovalChanged)
public:
    using QObject::QObject;
    ~LaunchAtLogin() override = default;

    virtual bool isEnabled() const = 0;
    // Registers or unregisters the login item, then re-reads what the system holds, so a
    // failed change shows the real state again.
    virtual void setIsEnabled(bool enabled) = 0;
    // The login item waits for the user's approval in the desktop's settings.
    virtual bool requiresApproval() const = 0;
    // Re-reads the system's state without changing it.
    virtual void refresh() = 0;

Q_SIGNALS:
    void isEnabledChanged(bool enabled);
    void requiresApprovalChanged(bool requiresApproval);
};

} // namespace kestrelink
