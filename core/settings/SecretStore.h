#pragma once

#include <QString>

#include <optional>

namespace kestrelink {

// The desktop's password store as the key store sees it: items named by a service and an
// account, each holding one UTF-8 text. Calls block and are made from the key store's own
// worker thread only.
class SecretStore {
public:
    enum class Status {
        success,
        itemNotFound,
        // The item exists but reading it would need an unlock or a prompt.
        interactionNotAllowed,
        // No password store answers (no Secret Service on the bus).
        unavailable,
        failed,
    };

    struct ReadResult {
        Status status = Status::itemNotFound;
        std::optional<QString> value;
    };

    virtual ~SecretStore() = default;

    // Reads an item. Without interaction, a locked item is never unlocked and no prompt shows:
    // the answer is interactionNotAllowed.
    virtual ReadResult read(const QString& service, const QString& account,
                            bool allowInteraction) = 0;
    // Whether an item exists, without reading its secret and without any prompt: success,
    // interactionNotAllowed (exists but locked) or itemNotFound.
    virtual Status exists(const QString& service, const QString& account) = 0;
    // Replaces the value of an existing item; itemNotFound when there is none.
    virtual Status update(const QString& service, const QString& account, const QString& value) = 0;
    virtual Status add(const QString& service, const QString& account, const QString& value) = 0;
    // success also when nothing was there.
    virtual Status remove(const QString& service, const QString& account) = 0;
};

} // namespace kestrelink
