#pragma once

#include "platform/loginitem/LoginItem.h"

namespace kestrelink::platform {

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/com.kestrelink.app.desktop, that starts
// the program at `executablePath`. Present and neither hidden nor disabled means enabled;
// the desktop never asks for approval.
class AutostartLoginItem : public LoginItem {
public:
    // An empty path means the running program.
    explicit AutostartLoginItem(QString executablePath = {});

    Status status() const override;
    std::expected<void, QString> registerItem() override;
    std::expected<void, QString> unregisterItem() override;

    QString entryPath() const;

private:
    QString m_executablePath;
};

} // namespace kestrelink::platform
