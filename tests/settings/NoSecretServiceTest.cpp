#include "core/settings/KeychainService.h"
#include "platform/keychain/LibsecretSecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QDirIterator>
#include <QFile>

using namespace kestrelink;
using namespace kestrelink::test;

// With no Secret Service to talk to, keys are absent and saves fail: the key must never end
// up in a file instead.
TEST(NoSecretService, ReadsAreAbsentSavesFailAndNothingIsWrittenToDisk)
{
    TempXdg xdg;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrelink-no-bus");
    KeychainService keychain(std::make_unique<platform::LibsecretSecretStore>());

    const QString key = QStringLiteral("sk-must-not-leak-7f3a");
    EXPECT_FALSE(keychain.saveAPIKey(AIProvider::claude, key));
    EXPECT_EQ(keychain.getAPIKey(AIProvider::claude), std::nullopt);
    auto has = keychain.hasAPIKeyAsync(AIProvider::claude);
    ASSERT_TRUE(waitUntil([&] { return has.isFinished(); }, 20s));
    EXPECT_FALSE(has.result());
    keychain.preloadKeys();
    keychain.waitForQueue();
    EXPECT_EQ(keychain.getAPIKey(AIProvider::claude), std::nullopt);

    QDirIterator files(xdg.root(), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(key.toUtf8())) << file.fileName().toStdString();
    }
}
