#pragma once

#include <libsecret/secret.h>

namespace kestrelink::test {

// Locks every collection of the session's keyring, as a desktop does after automatic login or
// a timeout. True when something was locked. Suites that call it run on a keyring of their own
// (tests/support/private-keyring) and call it last.
inline bool lockKeyring()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return false;
    }
    GList* collections = secret_service_get_collections(service);
    const int locked = secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
    g_clear_error(&error);
    g_list_free_full(collections, g_object_unref);
    g_object_unref(service);
    return locked > 0;
}

} // namespace kestrelink::test
