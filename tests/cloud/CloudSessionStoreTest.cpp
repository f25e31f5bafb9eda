/*
 * Runs CloudSessionStore over libsecret: sessions are saved, read back and removed, and damaged
 * items, an unreachable bus and a locked keyring are tried. The store's futures go through
 * awaitFuture, so a call that hangs fails its test. Beside the store, the fixture's raw member
 * plants and reads the same keyring item as plain text, and storedItems counts items through
 * libsecret itself. The tests share one process and one keyring, so their order matters at both
 * ends.
 */
#include "core/cloud/CloudSessionStore.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QDirIterator>
#include <QFile>

#include <libsecret/secret.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

const QString kService = QStringLiteral("com.kestrelink.cloud");
const QString kAccount = QStringLiteral("session");

// Gives nullopt on a timeout. result() blocks on an unfinished future, so it is reached only after
// the wait has seen the future finish.
template <typename T>
std::optional<T> awaitFuture(QFuture<T> future)
{
    // A prompt would block the worker forever: a bounded wait turns that into a failure.
    if (!waitUntil([&] { return future.isFinished(); }, 20s))
        return std::nullopt;
    return future.result();
}

std::unique_ptr<CloudSessionStore> freshStore()
{
    // A new store for each step means that a session read back cannot have been held in the object
    // that saved it.
    return std::make_unique<CloudSessionStore>(std::make_unique<platform::LibsecretSecretStore>());
}

using Outcome = std::expected<void, CloudServiceFailure>;
// Stands in for a save or removal that timed out. Its text and its -1 differ from the failure the
// no-bus test expects, which carries 0, so a hang is not mistaken for that failure.
const Outcome noAnswer = std::unexpected(CloudServiceFailure{QStringLiteral("no answer"), -1});

std::optional<CloudLibrarySession> loaded(CloudSessionStore& store)
{
    // Two optionals are nested here: the outer one is empty on a timeout, the inner one when no
    // session is stored. Both come back as nullopt, so the check below is what makes a timeout
    // fail the test.
    const auto answer = awaitFuture(store.loadCloudSession());
    EXPECT_TRUE(answer.has_value()) << "the read did not answer";
    return answer.value_or(std::nullopt);
}

CloudLibrarySession sessionOf(const QString& email)
{
    return {QStringLiteral("token-") + email, QStringLiteral("acct-1"), email, 1.79e12,
            QStringLiteral("https://cloud.kestrelink.com:443")};
}

// Items of the keyring with the session's attributes, whatever their schema.
int storedItems()
{
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, (gpointer) "service", (gpointer) "com.kestrelink.cloud");
    g_hash_table_insert(attributes, (gpointer) "account", (gpointer) "session");
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search stops at the first match, and a duplicate left by a
    // second save would go uncounted.
    GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error)
        g_error_free(error);
    const int count = int(g_list_length(items));
    g_list_free_full(items, g_object_unref);
    return count;
}

class CloudSessionStoreTest : public ::testing::Test {
protected:
    // Drops what an earlier test saved, so it cannot satisfy a read in the next one.
    void SetUp() override { raw.remove(kService, kAccount); }

    platform::LibsecretSecretStore raw;
};

} // namespace

// First in this file: the process has not talked to the Secret Service yet.
TEST(CloudSessionStoreWithoutSecretService, SaveFailsAndNothingLandsOnDisk)
{
    TempXdg xdg;
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrelink-no-bus");
    {
        // The store lives in an inner block, so it is destroyed before the real bus address is put
        // back.
        auto store = freshStore();
        const CloudLibrarySession session = sessionOf(QStringLiteral("nobus@example.com"));
        EXPECT_EQ(awaitFuture(store->saveCloudSession(session)).value_or(noAnswer),
                  std::unexpected(CloudServiceFailure{QStringLiteral("Could not save cloud sign-in securely in the keyring."), 0}));
        EXPECT_EQ(loaded(*store), std::nullopt);
        QDirIterator files(xdg.root(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_FALSE(file.readAll().contains(session.token.toUtf8())) << file.fileName().toStdString();
        }
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}

TEST_F(CloudSessionStoreTest, SavedSessionComesBackWithItsOriginAndOneItemStays)
{
    const CloudLibrarySession first = sessionOf(QStringLiteral("ada@example.com"));
    const CloudLibrarySession second = sessionOf(QStringLiteral("grace@example.com"));
    ASSERT_TRUE(awaitFuture(freshStore()->saveCloudSession(first)).value_or(noAnswer).has_value());
    EXPECT_EQ(loaded(*freshStore()), first);

    ASSERT_TRUE(awaitFuture(freshStore()->saveCloudSession(second)).value_or(noAnswer).has_value());
    EXPECT_EQ(loaded(*freshStore()), second);
    EXPECT_EQ(storedItems(), 1);

    // A UTF-8 decoder may swallow a leading U+FEFF as a byte order mark. The account ID consists
    // of two marks and nothing else, so losing even one of them shows.
    CloudLibrarySession marked = sessionOf(QStringLiteral("\uFEFFgrace@example.com"));
    marked.accountID = QStringLiteral("\uFEFF\uFEFF");
    ASSERT_TRUE(awaitFuture(freshStore()->saveCloudSession(marked)).value_or(noAnswer).has_value());
    EXPECT_EQ(loaded(*freshStore()), marked) << "texts that start with a byte order mark come back whole";

    auto store = freshStore();
    EXPECT_TRUE(awaitFuture(store->removeCloudSession()).value_or(noAnswer).has_value());
    EXPECT_EQ(storedItems(), 0);
    EXPECT_TRUE(awaitFuture(store->removeCloudSession()).value_or(noAnswer).has_value())
        << "nothing to remove counts as removed";
    EXPECT_EQ(loaded(*store), std::nullopt);
}

TEST_F(CloudSessionStoreTest, UnreadableItemReadsAsNoneAndStaysUntilTheNextSave)
{
    // After the text that is not JSON, the second value lacks the email, the third lacks the
    // service, and the fourth holds expiresAt as a string instead of a number.
    const std::vector<QString> garbage = {
        QStringLiteral("not json"),
        QStringLiteral(R"({"token":"t","accountID":"a","expiresAt":1,"service":"https://cloud.kestrelink.com:443"})"),
        QStringLiteral(R"({"token":"t","accountID":"a","email":"e","expiresAt":1})"),
        QStringLiteral(R"({"token":"t","accountID":"a","email":"e","expiresAt":"1","service":"s"})"),
    };
    for (const QString& value : garbage) {
        raw.remove(kService, kAccount);
        ASSERT_EQ(raw.add(kService, kAccount, value), SecretStore::Status::success);
        EXPECT_EQ(loaded(*freshStore()), std::nullopt) << value.toStdString();
        EXPECT_EQ(raw.read(kService, kAccount, false).value, value) << "the item is left as it was";
    }
    const CloudLibrarySession session = sessionOf(QStringLiteral("ada@example.com"));
    ASSERT_TRUE(awaitFuture(freshStore()->saveCloudSession(session)).value_or(noAnswer).has_value());
    EXPECT_EQ(loaded(*freshStore()), session);
    EXPECT_EQ(storedItems(), 1);
}

// Last in this file: it locks the private keyring for the rest of the process.
TEST_F(CloudSessionStoreTest, LockedKeyringReadsAsNoneWithoutAPrompt)
{
    ASSERT_TRUE(awaitFuture(freshStore()->saveCloudSession(sessionOf(QStringLiteral("ada@example.com"))))
                    .value_or(noAnswer).has_value());
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(service, nullptr);
    GList* collections = secret_service_get_collections(service);
    // The collections are listed only because the service was opened with
    // SECRET_SERVICE_LOAD_COLLECTIONS. The call returns how many objects it locked; with 0 the
    // read below would prove nothing.
    ASSERT_GT(secret_service_lock_sync(service, collections, nullptr, nullptr, &error), 0);
    g_list_free_full(collections, g_object_unref);

    // Kept as the nested optional, unlike in the helper of the same name, to tell a read that
    // answered "none" from one that never answered.
    const auto loaded = awaitFuture(freshStore()->loadCloudSession());
    ASSERT_TRUE(loaded.has_value()) << "a silent read must answer without waiting for a prompt";
    EXPECT_EQ(*loaded, std::nullopt);
}
