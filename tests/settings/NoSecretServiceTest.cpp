#include "core/ai/AIServiceManager.h"
#include "core/common/Logging.h"
#include "core/settings/KeychainService.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "tests/ai/LogCapture.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QDirIterator>
#include <QFile>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// The key must never end up in a file instead of the keyring.
void expectNoFileHolds(const QString& root, const QString& key)
{
    QDirIterator files(root, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(key.toUtf8())) << file.fileName().toStdString();
    }
}

} // namespace

// The suite runs on a session bus where no Secret Service is running or can be started.
TEST(NoSecretService, KeysAreAbsentSavesFailAndTheUserIsToldWhy)
{
    TempXdg xdg;
    LogCapture keychainLog{Logger::keychain().categoryName()};
    KeychainService keychain(std::make_unique<platform::LibsecretSecretStore>());

    const QString key = QStringLiteral("sk-must-not-leak-7f3a");
    EXPECT_FALSE(keychain.isKeyringAvailable());
    EXPECT_FALSE(keychain.saveAPIKey(AIProvider::claude, key));
    EXPECT_EQ(keychain.getAPIKey(AIProvider::claude), std::nullopt);
    auto lookup = keychain.lookUpAPIKey(AIProvider::gemini, true);
    ASSERT_TRUE(waitUntil([&] { return lookup.isFinished(); }, 20s));
    EXPECT_EQ(lookup.result(), APIKeyLookup::missing(APIKeyLookup::Outcome::keyringUnavailable));
    auto has = keychain.hasAPIKeyAsync(AIProvider::claude);
    ASSERT_TRUE(waitUntil([&] { return has.isFinished(); }, 20s));
    EXPECT_FALSE(has.result());

    // A request says what is wrong, in words the user can act on, and sends nothing.
    FakeHttpServer peer;
    HttpClient client;
    const QUrl base = peer.baseUrl();
    AIServiceManager manager(keychain, client, SystemLanguageModel::systemDefault(),
                             ProviderBaseURLs{base, base, base, base});
    std::optional<AIServiceError> failure;
    std::unique_ptr<TextStream> stream = manager.stream(QStringLiteral("Hi"), std::nullopt, AICallProfile::assistant,
                                                        AIProvider::claude, QStringLiteral("claude-haiku-4-5"));
    QObject::connect(stream.get(), &TextStream::failed, [&](const AIServiceError& error) { failure = error; });
    ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }, 20s));
    EXPECT_EQ(failure->errorDescription(),
              QStringLiteral("No keyring service is running. Install and start a Secret Service provider "
                             "such as GNOME Keyring or KWallet."));
    EXPECT_FALSE(failure->isAPIKeyError()) << "the settings cannot mend this";
    auto transcript = manager.transcribe(QStringLiteral("/nonexistent.m4a"), QStringLiteral("gpt-4o-mini-transcribe"),
                                         std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return transcript.isFinished(); }, 20s));
    ASSERT_FALSE(transcript.result());
    EXPECT_EQ(transcript.result().error().description(), failure->errorDescription());
    EXPECT_EQ(peer.requestCount(), 0u);

    EXPECT_EQ(keychainLog.messages().count(QStringLiteral("Secret Service unavailable")), 1)
        << keychainLog.messages().join(QLatin1Char('\n')).toStdString();
    expectNoFileHolds(xdg.root(), key);
}

// Without any session bus the store behaves alike.
TEST(NoSecretService, WithoutASessionBusKeysAreAbsentToo)
{
    TempXdg xdg;
    const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrelink-no-bus");
    KeychainService keychain(std::make_unique<platform::LibsecretSecretStore>());

    const QString key = QStringLiteral("sk-must-not-leak-7f3a");
    EXPECT_FALSE(keychain.saveAPIKey(AIProvider::claude, key));
    EXPECT_EQ(keychain.getAPIKey(AIProvider::claude), std::nullopt);
    keychain.preloadKeys();
    keychain.waitForQueue();
    EXPECT_EQ(keychain.getAPIKey(AIProvider::claude), std::nullopt);
    expectNoFileHolds(xdg.root(), key);
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
}
