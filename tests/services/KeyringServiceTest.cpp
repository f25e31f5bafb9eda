/*
 * Stores a secret in the default collection through libsecret, reads it back and clears it. The
 * account is a fresh UUID, so an item left by an earlier run cannot satisfy the lookup. The three
 * calls must pass the same schema and attribute values, since these identify the item.
 */
#include <QUuid>

#include <gtest/gtest.h>

#include <libsecret/secret.h>

namespace {

const SecretSchema* checkSchema()
{
    // Static, so the returned pointer outlives the call; the entry with a null name ends the
    // attribute list.
    static const SecretSchema schema = {
        "com.kestrelink.test.ServiceCheck", SECRET_SCHEMA_NONE,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

} // namespace

TEST(KeyringService, SecretIsStoredAndReadBackThroughTheSecretService)
{
    const QByteArray account = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    const QByteArray secret = "s3cret-" + account;
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(
        checkSchema(), SECRET_COLLECTION_DEFAULT, "service check", secret.constData(), nullptr,
        &error, "service", "com.kestrelink.test", "account", account.constData(), nullptr);
    ASSERT_TRUE(stored) << (error ? error->message : "no Secret Service");

    gchar* read = secret_password_lookup_sync(checkSchema(), nullptr, &error, "service",
                                              "com.kestrelink.test", "account",
                                              account.constData(), nullptr);
    // A null result without an error means that no item matched, hence the two messages.
    ASSERT_NE(read, nullptr) << (error ? error->message : "secret not found");
    EXPECT_EQ(QByteArray(read), secret);
    secret_password_free(read);

    EXPECT_TRUE(secret_password_clear_sync(checkSchema(), nullptr, &error, "service",
                                           "com.kestrelink.test", "account",
                                           account.constData(), nullptr));
}
