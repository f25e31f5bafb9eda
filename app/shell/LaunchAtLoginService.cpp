/*
 * Keeps a copy of the login entry's state and signals when it changes. An outside write runs from
 * setIsEnabled through setEnabled to refresh, which reads the entry again and writes the result
 * back through setIsEnabled. A flag held during that write-back marks it as a mirror of the
 * system, not a new request.
 */
#include "app/shell/LaunchAtLoginService.h"

#include "core/common/Logging.h"
#include "platform/loginitem/LoginItem.h"

namespace kestrelink {

using platform::LoginItem;

LaunchAtLoginService::LaunchAtLoginService(LoginItem& item, QObject* parent)
    : LaunchAtLogin(parent)
    , m_item(item)
{
    const LoginItem::Status status = m_item.status();
    m_isEnabled = status == LoginItem::Status::enabled;
    publishRequiresApproval(status == LoginItem::Status::requiresApproval);
}

void LaunchAtLoginService::setIsEnabled(bool enabled)
{
    const bool changed = m_isEnabled != enabled;
    m_isEnabled = enabled;
    if (changed)
        Q_EMIT isEnabledChanged(enabled);
    // Without this check the write-back from refresh would change the entry again and the three
    // methods would call each other without end.
    if (!m_isUpdatingProgrammatically)
        setEnabled(enabled);
}

void LaunchAtLoginService::setEnabled(bool enable)
{
    const auto result = enable ? m_item.registerItem() : m_item.unregisterItem();
    if (!result) {
        qCWarning(Logger::app(), "Failed to %s launch at login: %s", enable ? "enable" : "disable",
                  privateArg(result.error()));
    }
    refresh();
}

void LaunchAtLoginService::refresh()
{
    const LoginItem::Status status = m_item.status();
    m_isUpdatingProgrammatically = true;
    setIsEnabled(status == LoginItem::Status::enabled);
    m_isUpdatingProgrammatically = false;
    publishRequiresApproval(status == LoginItem::Status::requiresApproval);
}

void LaunchAtLoginService::publishRequiresApproval(bool value)
{
    if (m_requiresApproval == value)
        return;
    m_requiresApproval = value;
    Q_EMIT requiresApprovalChanged(value);
}

} // namespace kestrelink
