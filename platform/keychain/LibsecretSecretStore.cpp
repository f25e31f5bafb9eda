#include "platform/keychain/LibsecretSecretStore.h"

#include "core/common/Logging.h"

#include <QMutex>
#include <QStringDecoder>

#include <libsecret/secret.h>

#include <atomic>
#include <memory>

namespace kestrelink::platform {

namespace {

const SecretSchema* itemSchema()
{
    static const SecretSchema schema = {
        "com.kestrelink.app.Password",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

struct AttributesDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using AttributesPtr = std::unique_ptr<GHashTable, AttributesDeleter>;

struct ItemListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using ItemListPtr = std::unique_ptr<GList, ItemListDeleter>;

struct SecretValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

AttributesPtr attributesFor(const QByteArray& service, const QByteArray& account)
{
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(table, g_strdup("service"), g_strdup(service.constData()));
    g_hash_table_insert(table, g_strdup("account"), g_strdup(account.constData()));
    return AttributesPtr(table);
}

// Errors that mean nobody owns the Secret Service name on the bus, and nobody could be
// started for it: the desktop has no password store.
bool isServiceMissing(const GError* error)
{
    if (!error || error->domain != G_DBUS_ERROR)
        return false;
    switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
        return true;
    default:
        return false;
    }
}

// Said once per process: the user learns it where a key is needed, not from every call.
void warnUnavailable()
{
    static std::atomic_bool warned = false;
    if (!warned.exchange(true))
        qCWarning(Logger::keychain()) << "Secret Service unavailable";
}

// The process's one reference to the Secret Service proxy, taken on first need and kept; a
// failed attempt (no session bus yet) is tried again on the next call.
SecretService* connectedService()
{
    static QMutex mutex;
    static SecretService* service = nullptr;
    QMutexLocker lock(&mutex);
    if (service)
        return service;
    GError* raw = nullptr;
    service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service)
        warnUnavailable();
    return service;
}

// Finds the first item with the attributes. Locked items are part of the answer, so a
// caller can tell "present but locked" from "absent".
struct Search {
    SecretStore::Status failure = SecretStore::Status::success;
    ItemListPtr items;

    SecretItem* first() const { return items ? static_cast<SecretItem*>(items->data) : nullptr; }
};

SecretStore::Status statusOf(const GError* error)
{
    if (isServiceMissing(error)) {
        warnUnavailable();
        return SecretStore::Status::unavailable;
    }
    return SecretStore::Status::failed;
}

Search search(const QString& service, const QString& account, SecretSearchFlags flags)
{
    Search result;
    SecretService* secretService = connectedService();
    if (!secretService) {
        result.failure = SecretStore::Status::unavailable;
        return result;
    }
    const AttributesPtr attributes = attributesFor(service.toUtf8(), account.toUtf8());
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(secretService, itemSchema(), attributes.get(),
                                              flags, nullptr, &raw);
    ErrorPtr error(raw);
    result.items.reset(items);
    if (error && !items)
        result.failure = statusOf(error.get());
    return result;
}

// Whether the first item found is there and readable (success), there but locked
// (interactionNotAllowed), or not there.
SecretStore::Status stateOf(const Search& found)
{
    if (found.failure != SecretStore::Status::success)
        return found.failure;
    SecretItem* item = found.first();
    if (!item)
        return SecretStore::Status::itemNotFound;
    return secret_item_get_locked(item) ? SecretStore::Status::interactionNotAllowed : SecretStore::Status::success;
}

std::optional<QString> decodeUtf8(const char* bytes, gsize length)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

struct CollectionDeleter {
    void operator()(SecretCollection* collection) const { g_object_unref(collection); }
};
using CollectionPtr = std::unique_ptr<SecretCollection, CollectionDeleter>;

// The collection new items go to; none when the desktop has none yet. A fresh proxy each
// time, so its lock state is the keyring's own.
CollectionPtr defaultCollection(SecretService* service, SecretStore::Status* failure)
{
    GError* raw = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    *failure = error ? statusOf(error.get()) : SecretStore::Status::success;
    return CollectionPtr(collection);
}

// Unlocks the objects with the desktop's prompt, waiting for the user however long it takes.
// No cancellable is passed: cancelling makes libsecret dismiss the prompt, which some keyring
// daemons do not survive. A caller that stops waiting drops the answer instead.
SecretStore::Status unlockWithPrompt(SecretService* service, gpointer object)
{
    GList* objects = g_list_append(nullptr, object);
    GList* unlocked = nullptr;
    GError* raw = nullptr;
    secret_service_unlock_sync(service, objects, nullptr, &unlocked, &raw);
    ErrorPtr error(raw);
    g_list_free(objects);
    const ItemListPtr unlockedObjects(unlocked);
    if (error)
        return statusOf(error.get());
    return unlockedObjects ? SecretStore::Status::success : SecretStore::Status::interactionNotAllowed;
}

// Makes the collection new items go to writable: unlocks it, or has the desktop create it
// (the desktop asks for the new keyring's password).
SecretStore::Status readyDefaultCollection()
{
    SecretService* service = connectedService();
    if (!service)
        return SecretStore::Status::unavailable;
    SecretStore::Status failure = SecretStore::Status::success;
    const CollectionPtr collection = defaultCollection(service, &failure);
    if (failure != SecretStore::Status::success)
        return failure;
    if (collection) {
        return secret_collection_get_locked(collection.get()) ? unlockWithPrompt(service, collection.get())
                                                              : SecretStore::Status::success;
    }
    GError* raw = nullptr;
    const CollectionPtr created(secret_collection_create_sync(service, "Default keyring", SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_CREATE_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (error)
        return statusOf(error.get());
    return created ? SecretStore::Status::success : SecretStore::Status::interactionNotAllowed;
}

} // namespace

SecretStore::ReadResult LibsecretSecretStore::read(const QString& service, const QString& account,
                                                   bool allowInteraction)
{
    int flags = SECRET_SEARCH_LOAD_SECRETS;
    if (allowInteraction)
        flags |= SECRET_SEARCH_UNLOCK;
    Search found = search(service, account, SecretSearchFlags(flags));
    if (found.failure != Status::success)
        return {found.failure, std::nullopt};
    SecretItem* item = found.first();
    if (!item)
        return {Status::itemNotFound, std::nullopt};
    if (secret_item_get_locked(item))
        return {Status::interactionNotAllowed, std::nullopt};
    SecretValuePtr value(secret_item_get_secret(item));
    if (!value) {
        GError* raw = nullptr;
        secret_item_load_secret_sync(item, nullptr, &raw);
        ErrorPtr error(raw);
        value.reset(secret_item_get_secret(item));
    }
    if (!value)
        return {Status::failed, std::nullopt};
    gsize length = 0;
    const char* bytes = secret_value_get(value.get(), &length);
    auto text = decodeUtf8(bytes, length);
    if (!text)
        return {Status::failed, std::nullopt};
    return {Status::success, std::move(text)};
}

SecretStore::Status LibsecretSecretStore::exists(const QString& service, const QString& account)
{
    return stateOf(search(service, account, SECRET_SEARCH_NONE));
}

SecretStore::Status LibsecretSecretStore::update(const QString& service, const QString& account,
                                                 const QString& value)
{
    Search found = search(service, account, SECRET_SEARCH_NONE);
    if (found.failure != Status::success)
        return found.failure;
    SecretItem* item = found.first();
    if (!item)
        return Status::itemNotFound;
    if (secret_item_get_locked(item))
        return Status::interactionNotAllowed;
    const QByteArray bytes = value.toUtf8();
    SecretValuePtr secret(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    GError* raw = nullptr;
    const gboolean ok = secret_item_set_secret_sync(item, secret.get(), nullptr, &raw);
    ErrorPtr error(raw);
    return ok ? Status::success : statusOf(error.get());
}

SecretStore::Status LibsecretSecretStore::add(const QString& service, const QString& account,
                                              const QString& value)
{
    SecretService* secretService = connectedService();
    if (!secretService)
        return Status::unavailable;
    Status failure = Status::success;
    const CollectionPtr collection = defaultCollection(secretService, &failure);
    if (failure != Status::success)
        return failure;
    // Storing into a locked or missing collection would raise the desktop's prompt here.
    if (!collection || secret_collection_get_locked(collection.get()))
        return Status::interactionNotAllowed;
    const AttributesPtr attributes = attributesFor(service.toUtf8(), account.toUtf8());
    const QByteArray label = "Kestrelink: " + account.toUtf8();
    const QByteArray bytes = value.toUtf8();
    SecretValuePtr secret(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    GError* raw = nullptr;
    const gboolean ok = secret_service_store_sync(secretService, itemSchema(), attributes.get(),
                                                  SECRET_COLLECTION_DEFAULT, label.constData(),
                                                  secret.get(), nullptr, &raw);
    ErrorPtr error(raw);
    return ok ? Status::success : statusOf(error.get());
}

SecretStore::Status LibsecretSecretStore::remove(const QString& service, const QString& account)
{
    SecretService* secretService = connectedService();
    if (!secretService)
        return Status::unavailable;
    const AttributesPtr attributes = attributesFor(service.toUtf8(), account.toUtf8());
    GError* raw = nullptr;
    // Clearing answers false without an error when nothing matched, and also when it skipped
    // a locked item, which it never deletes: only a search afterwards tells whether it is done.
    secret_service_clear_sync(secretService, itemSchema(), attributes.get(), nullptr, &raw);
    ErrorPtr error(raw);
    if (error)
        return statusOf(error.get());
    switch (const Status left = stateOf(search(service, account, SECRET_SEARCH_NONE))) {
    case Status::itemNotFound: return Status::success;
    case Status::success: return Status::failed;
    default: return left;
    }
}

SecretStore::Status LibsecretSecretStore::unlock(const QString& service, const QString& account)
{
    Search found = search(service, account, SECRET_SEARCH_NONE);
    const Status state = stateOf(found);
    if (state == Status::itemNotFound)
        return readyDefaultCollection();
    if (state != Status::interactionNotAllowed)
        return state;
    return unlockWithPrompt(connectedService(), found.first());
}

} // namespace kestrelink::platform
