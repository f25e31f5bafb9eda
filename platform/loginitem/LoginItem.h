#pragma once

#include <QString>

#include <expected>

namespace kestrelink::platform {

// The system's record that starts the application when the user logs in.
class LoginItem {
public:
    enum class Status { notRegistered, enabled, requiresApproval, notFound };

    virtual ~LoginItem() = default;
    virtual Status status() const = 0;
    // On failure, the reason in words.
    virtual std::expected<void, QString> registerItem() = 0;
    virtual std::expected<void, QString> unregisterItem() = 0;
};

} // namespace kestrelink::platform
