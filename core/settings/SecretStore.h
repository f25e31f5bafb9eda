#pragma once

#include <QString>

#include <optional>

namespace kestrelink {

// The desktop's password store as the key store sees it: items named by a service and an
// account, each holding one UTF-8 text. Calls block. The key store makes them from its own
// worker thread, and `unlock` from a second one, so an implementation must allow one call of
// each kind at a time.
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
    // Writes never prompt: where a write would need an unlock, or a collection the desktop
    // must first create, they answer interactionNotAllowed and change nothing.
    // Replaces the value of an existing item; itemNotFound when there is none.
    virtual Status update(const QString& service, const QString& account, const QString& value) = 0;
    virtual Status add(const QString& service, const QString& account, const QString& value) = 0;
    // success once no such item is left, also when nothing was there; interactionNotAllowed
    // while a locked one stays.
    virtual Status remove(const QString& service, const QString& account) = 0;
    // Asks the desktop to unlock the item, with its own prompt, and waits for the user's
    // answer: success once the item can be read, interactionNotAllowed when the prompt was
    // dismissed. Without such an item, it readies the collection a new item goes to (unlocks
    // it, or lets the desktop create it). A store without locks has nothing to unlock.
    virtual Status unlock(const QString& service, const QString& account)
    {
        Q_UNUSED(service);
        Q_UNUSED(account);
        return Status::success;
    }
};

} // namespace kestrelink
