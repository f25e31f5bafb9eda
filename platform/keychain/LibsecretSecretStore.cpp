#include "platform/keychain/LibsecretSecretStore.h"

#include "core/common/Logging.h"

#include <QStringDecoder>

#include <libsecret/secret.h>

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

SecretService* connectedService()
{
    GError* raw = nullptr;
    // The proxy is shared and cached by libsecret for the process.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) {
        qCWarning(Logger::keychain()) << "Secret Service unavailable";
        return nullptr;
    }
    return service;
}

// Finds the first item with the attributes. Locked items are part of the answer, so a
// caller can tell "present but locked" from "absent".
struct Search {
    SecretService* service = nullptr;
    ItemListPtr items;
    bool failed = false;
};

Search search(const QString& service, const QString& account, SecretSearchFlags flags)
{
    Search result;
    result.service = connectedService();
    if (!result.service)
        return result;
    const AttributesPtr attributes = attributesFor(service.toUtf8(), account.toUtf8());
    GError* raw = nullptr;
    GList* items = secret_service_search_sync(result.service, itemSchema(), attributes.get(),
                                              flags, nullptr, &raw);
    ErrorPtr error(raw);
    result.items.reset(items);
    result.failed = error != nullptr;
    return result;
}

std::optional<QString> decodeUtf8(const char* bytes, gsize length)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

SecretStore::ReadResult LibsecretSecretStore::read(const QString& service, const QString& account,
                                                   bool allowInteraction)
{
    int flags = SECRET_SEARCH_LOAD_SECRETS;
    if (allowInteraction)
        flags |= SECRET_SEARCH_UNLOCK;
    Search found = search(service, account, SecretSearchFlags(flags));
    if (!found.service)
        return {Status::unavailable, std::nullopt};
    if (found.failed && !found.items)
        return {Status::failed, std::nullopt};
    if (!found.items)
        return {Status::itemNotFound, std::nullopt};

    auto* item = static_cast<SecretItem*>(found.items->data);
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
    Search found = search(service, account, SECRET_SEARCH_NONE);
    if (!found.service)
        return Status::unavailable;
    if (!found.items)
        return found.failed ? Status::failed : Status::itemNotFound;
    auto* item = static_cast<SecretItem*>(found.items->data);
    return secret_item_get_locked(item) ? Status::interactionNotAllowed : Status::success;
}

SecretStore::Status LibsecretSecretStore::update(const QString& service, const QString& account,
                                                 const QString& value)
{
    Search found = search(service, account, SECRET_SEARCH_UNLOCK);
    if (!found.service)
        return Status::unavailable;
    if (!found.items)
        return found.failed ? Status::failed : Status::itemNotFound;
    auto* item = static_cast<SecretItem*>(found.items->data);
    if (secret_item_get_locked(item))
        return Status::interactionNotAllowed;
    const QByteArray bytes = value.toUtf8();
    SecretValuePtr secret(secret_value_new(bytes.constData(), bytes.size(), "text/plain"));
    GError* raw = nullptr;
    const gboolean ok = secret_item_set_secret_sync(item, secret.get(), nullptr, &raw);
    ErrorPtr error(raw);
    return ok ? Status::success : Status::failed;
}

SecretStore::Status LibsecretSecretStore::add(const QString& service, const QString& account,
                                              const QString& value)
{
    if (!connectedService())
        return Status::unavailable;
    const QByteArray serviceBytes = service.toUtf8();
    const QByteArray accountBytes = account.toUtf8();
    const QByteArray label = "Kestrelink: " + accountBytes;
    const QByteArray bytes = value.toUtf8();
    GError* raw = nullptr;
    const gboolean ok = secret_password_store_sync(
        itemSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), bytes.constData(), nullptr,
        &raw, "service", serviceBytes.constData(), "account", accountBytes.constData(), nullptr);
    ErrorPtr error(raw);
    return ok ? Status::success : Status::failed;
}

SecretStore::Status LibsecretSecretStore::remove(const QString& service, const QString& account)
{
    if (!connectedService())
        return Status::unavailable;
    const QByteArray serviceBytes = service.toUtf8();
    const QByteArray accountBytes = account.toUtf8();
    GError* raw = nullptr;
    // Clearing answers false without an error when nothing matched: that counts as done.
    secret_password_clear_sync(itemSchema(), nullptr, &raw, "service", serviceBytes.constData(),
                               "account", accountBytes.constData(), nullptr);
    ErrorPtr error(raw);
    return error ? Status::failed : Status::success;
}

} // namespace kestrelink::platform
