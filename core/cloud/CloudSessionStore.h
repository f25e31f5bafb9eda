#pragma once

#include "core/cloud/CloudError.h"
#include "core/cloud/CloudRecords.h"
#include "core/settings/SecretStore.h"

#include <QFuture>
#include <QThreadPool>

#include <expected>
#include <memory>
#include <optional>

namespace kestrelink {

// Keeps the signed-in cloud session as one keyring item (service "com.kestrelink.cloud",
// account "session"), holding the session's JSON. Every keyring call runs on the store's own
// serial worker, never on the caller's thread; the futures resolve there, so attach a
// continuation with QFuture::then(context, …) to get the answer back. Nothing here logs
// the session.
class CloudSessionStore {
public:
    static constexpr const char* kService = "com.kestrelink.cloud";
    static constexpr const char* kAccount = "session";

    explicit CloudSessionStore(std::unique_ptr<SecretStore> store);
    ~CloudSessionStore();
    CloudSessionStore(const CloudSessionStore&) = delete;
    CloudSessionStore& operator=(const CloudSessionStore&) = delete;

    // The saved session, or none: no item, a locked keyring (never unlocked, no prompt), no
    // Secret Service, or an item that does not read as a session. A bad item stays in place.
    QFuture<std::optional<CloudLibrarySession>> loadCloudSession();
    // Replaces the saved session (the item is updated, else added). Fails with the keyring
    // sentence and status 0; without a Secret Service it fails, the session is kept nowhere.
    QFuture<std::expected<void, CloudServiceFailure>> saveCloudSession(const CloudLibrarySession& session);
    // Removes the saved session; nothing saved counts as removed.
    QFuture<std::expected<void, CloudServiceFailure>> removeCloudSession();
    // Removes the saved session only while it is this one: a sign-in abandoned while its
    // session was being saved takes back what it saved, never a later sign-in's session.
    // True when it was there.
    QFuture<bool> removeCloudSessionIf(const CloudLibrarySession& session);

    // Waits until everything queued so far has run (tests, shutdown).
    void waitForQueue();

private:
    template <typename T, typename Work>
    QFuture<T> enqueue(Work work);

    std::unique_ptr<SecretStore> m_store;
    QThreadPool m_queue;
};

} // namespace kestrelink
