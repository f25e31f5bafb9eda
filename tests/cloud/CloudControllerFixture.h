#pragma once

// A cloud library controller over a real library store in a temporary folder, temporary
// user defaults, a keyring in memory, a hand-driven scheduler and clock, and the fake cloud
// service on 127.0.0.1, whose address the defaults hold as the user would have entered it.
#include "core/cloud/CloudLibraryController.h"
#include "core/cloud/CloudSessionStore.h"
#include "core/cloud/CloudStagingFolders.h"
#include "core/common/UuidText.h"
#include "core/library/LibraryStore.h"
#include "core/net/HttpClient.h"
#include "core/settings/UserDefaults.h"
#include "tests/cloud/CloudFixtures.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

// Readable texts in failed expectations.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace kestrelink::test {

inline constexpr std::chrono::milliseconds quietPeriod{2000};
inline constexpr std::chrono::milliseconds retryInterval{120'000};
inline constexpr std::chrono::milliseconds pollInterval{3000};

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// One library with its own store, folder and controller; several may share a keyring, and
// a second one on the same library folder opens it read-only.
class CloudLibraryRig {
public:
    CloudLibraryRig(FakeCloudService& fake, HttpClient& http, CloudSessionStore& sessions,
                    const QString& settingsFolder, const QString& libraryFolder = {})
        : fake(fake), http(http), sessions(sessions), store(libraryFolder.isEmpty() ? libraryDir.path() : libraryFolder),
          defaults(QStringLiteral("com.kestrelink.app"), settingsFolder)
    {
        defaults.set(CloudLibraryController::serviceAddressKey, fake.baseUrl().toString());
    }

    void start()
    {
        CloudLibraryController::Dependencies dependencies;
        dependencies.store = &store;
        dependencies.sessions = &sessions;
        dependencies.defaults = &defaults;
        dependencies.scheduler = &scheduler;
        dependencies.now = [this] { return now ? *now : QDateTime::currentDateTimeUtc(); };
        dependencies.transport = &http;
        dependencies.freeSpace = [this](const QString&) -> std::optional<qint64> {
            const qint64 free = freeSpace;
            return free < 0 ? std::nullopt : std::optional(free);
        };
        controller = std::make_unique<CloudLibraryController>(dependencies, options);
        settle();
    }

    // Runs the event loop until nothing of the controller is under way.
    void settle(std::chrono::milliseconds timeout = std::chrono::seconds(60))
    {
        // What a trigger or a step has just queued runs first.
        QCoreApplication::processEvents();
        EXPECT_TRUE(waitUntil([&] { return controller->isSettled(); }, timeout)) << "the controller settles";
    }

    // A finished meeting whose folder holds `audio` as its one file (no file when empty).
    LibraryEntry addEntry(const QString& title, const QByteArray& audio = QByteArrayLiteral("sound"),
                          LibraryEntry::Status status = LibraryEntry::Status::ready)
    {
        LibraryEntry entry = finishedEntry(audio.isEmpty() ? QStringList() : QStringList{QStringLiteral("microphone.m4a")});
        entry.title = title;
        entry.status = status;
        if (!audio.isEmpty()) {
            const auto folder = store.folder(entry.id);
            EXPECT_TRUE(folder.has_value());
            QFile file(QDir(folder.value_or(QString())).filePath(entry.audioFiles[0]));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(audio) == audio.size());
        }
        EXPECT_TRUE(store.upsert(entry));
        return entry;
    }

    // Whether the entry as the store holds it now is backed up, once the controller knows: the
    // first question about a change of an entry has its fingerprint worked out on a worker.
    bool isBackedUp(const LibraryEntry& entry)
    {
        controller->isBackedUp(entry.id);
        settle();
        return controller->isBackedUp(entry.id);
    }

    QString stagingRoot() const { return CloudStagingFolders::root(store.directory()); }
    bool stagingIsEmpty() const
    {
        return QDir(stagingRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty();
    }
    QVariant stored(const QString& prefix, const CloudLibrarySession& session) const
    {
        return defaults.object(prefix + session.accountID);
    }
    // Whether a sign-in waits to poll.
    bool pollWaits() const
    {
        const auto delays = scheduler.pendingDelays();
        return std::count(delays.begin(), delays.end(), pollInterval) == 1;
    }
    QString status(const LibraryEntry& entry) const { return controller->entryStatus().value(entry.id); }

    FakeCloudService& fake;
    HttpClient& http;
    CloudSessionStore& sessions;
    QTemporaryDir libraryDir;
    LibraryStore store;
    UserDefaults defaults;
    ManualScheduler scheduler;
    std::optional<QDateTime> now;
    CloudLibraryController::Options options;
    // The free space a restore finds; unknown while negative.
    std::atomic<qint64> freeSpace{-1};
    std::unique_ptr<CloudLibraryController> controller;
};

class CloudControllerTest : public ::testing::Test {
protected:
    static constexpr auto email = "ada@example.com";

    CloudControllerTest()
        : sessions(std::unique_ptr<SecretStore>(secrets = new MemorySecretStore)),
          rig(fake, http, sessions, settingsDir.path())
    {
    }

    CloudLibraryController& cloud() { return *rig.controller; }

    // A session the keyring holds from an earlier run, with automatic backup on or off.
    CloudLibrarySession savedSession(bool automaticBackup, CloudLibraryRig& into)
    {
        const CloudLibrarySession session = fake.issueSession(QString::fromLatin1(email));
        EXPECT_TRUE(sessions.saveCloudSession(session).result().has_value());
        into.defaults.set(QStringLiteral("cloud.enabled.") + session.accountID, automaticBackup);
        return session;
    }
    // Starts signed in with the saved session; the launch's listing and pass have ended.
    CloudLibrarySession startSignedIn(bool automaticBackup = true)
    {
        const CloudLibrarySession session = savedSession(automaticBackup, rig);
        rig.start();
        EXPECT_TRUE(cloud().session().has_value());
        return session;
    }
    size_t entryUploads() const { return fake.requests("PUT", "/v1/entries/").size(); }
    size_t listings() const { return fake.requests("GET", "/v1/entries").size() - fake.requests("GET", "/v1/entries/").size(); }

    FakeCloudService fake;
    // Goes before the fake, so that no kept-alive connection holds up the fake's shutdown.
    HttpClient http;
    QTemporaryDir settingsDir;
    MemorySecretStore* secrets = nullptr;
    CloudSessionStore sessions;
    CloudLibraryRig rig;
};

} // namespace kestrelink::test
