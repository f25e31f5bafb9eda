#pragma once

#include "core/shell/LaunchAtLogin.h"

namespace kestrelink {

namespace platform {
class LoginItem;
}

// Whether the program starts when the user logs in. `isEnabled` mirrors the system's login
// entry; writing it from outside registers or unregisters the entry and then re-reads what
// the system really holds, so a failed change flips the value back.
class LaunchAtLoginService : public LaunchAtLogin {
    Q_OBJECT
public:
    explicit LaunchAtLoginService(platform::LoginItem& item, QObject* parent = nullptr);

    bool isEnabled() const override { return m_isEnabled; }
    // Every outside write applies the value, even one equal to the current value.
    void setIsEnabled(bool enabled) override;
    bool requiresApproval() const override { return m_requiresApproval; }

    void setEnabled(bool enable);
    // Re-reads the system's state without changing it.
    void refresh() override;

private:
    void publishRequiresApproval(bool value);

    platform::LoginItem& m_item;
    bool m_isEnabled = false;
    bool m_requiresApproval = false;
    bool m_isUpdatingProgrammatically = false;
};

} // namespace kestrelink
