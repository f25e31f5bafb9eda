/*
 * Puts a cloud library controller through launch, sign-in, backup passes, failures and restores
 * against a fake service, then checks the requests that arrived, the records in the defaults and
 * the keyring, and the texts a user would read. Timers run when a test fires their delay on the
 * hand-driven scheduler, and the rig's clock follows real time until a test sets it. A test starts
 * the work, lets the event loop run until the controller settles, and checks the outcome; answers
 * held at the service keep a step in flight so that a cancel, pause or sign-out can land in the
 * middle. The restore tests add a second rig that shares the service and the keyring but has its
 * own library and settings.
 */
#include "core/cloud/CloudPageText.h"
#include "core/common/ReferenceDate.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/cloud/CloudControllerFixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>

#include <atomic>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// The message of a pass that ended without an issue. An entry still being recorded does not count
// as an issue, so this text can appear while something is left to send.
const QString upToDate = QStringLiteral("Cloud library is up to date.");

// ---- launch and triggers

TEST_F(CloudControllerTest, WithoutASavedSessionNothingIsSent)
{
    // The entry gives a pass something to send, so the empty request list at the end is down to
    // the missing session and not to an empty library.
    rig.addEntry(QStringLiteral("Planning"));
    rig.start();
    EXPECT_FALSE(cloud().session());
    EXPECT_TRUE(cloud().items().isEmpty());
    // Neither trigger can start anything while signed out.
    rig.scheduler.fireAll();
    // A fired timer may only queue its work, so the loop has to run before the absence of requests
    // means anything.
    rig.settle();
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CloudControllerTest, ASavedSessionLoadsItsAccountListsAndBacksUpWhenOn)
{
    // Both rounds save into the fixture's keyring, so the second round's session has to take the
    // place of the first's. The service, the settings and the library are new each time, which
    // keeps the request counts of the rounds apart.
    for (const bool automaticBackup : {false, true}) {
        SCOPED_TRACE(automaticBackup ? "automatic backup on" : "automatic backup off");
        FakeCloudService service;
        HttpClient client;
        QTemporaryDir folder;
        // The rig keeps references to the service and the client, so it is declared after both and
        // destroyed before them.
        CloudLibraryRig library(service, client, sessions, folder.path());
        const CloudLibrarySession session = service.issueSession(QString::fromLatin1(email));
        ASSERT_TRUE(sessions.saveCloudSession(session).result().has_value());
        library.defaults.set(QStringLiteral("cloud.enabled.") + session.accountID, automaticBackup);
        // With backup off, this stamp must come back unchanged as the last backup, half second
        // included; with backup on, the launch's pass replaces it with the current time.
        library.defaults.set(QStringLiteral("cloud.lastBackup.") + session.accountID, 790000000.5);
        const LibraryEntry entry = library.addEntry(QStringLiteral("Planning"));

        library.start();
        ASSERT_EQ(library.controller->session(), session);
        EXPECT_EQ(library.controller->enabled(), automaticBackup);
        // A request is matched by the start of its path, so "/v1/entries" also counts requests for
        // single entries, and those are taken off. The bool adds 0 or 1: one listing with backup
        // off, two with it on.
        EXPECT_EQ(service.requests("GET", "/v1/entries").size() - service.requests("GET", "/v1/entries/").size(), 1u + automaticBackup)
            << "the launch lists; a pass lists again at its end";
        EXPECT_EQ(service.requests("PUT", "/v1/entries/").size(), automaticBackup ? 1u : 0u);
        EXPECT_EQ(library.isBackedUp(entry), automaticBackup);
        if (automaticBackup) {
            EXPECT_EQ(library.controller->items().size(), 1);
            EXPECT_EQ(library.controller->message(), upToDate);
            EXPECT_GT(library.controller->lastBackup(), QDateTime::currentDateTimeUtc().addSecs(-60));
        } else {
            EXPECT_EQ(library.controller->lastBackup(), ReferenceDate::toDateTime(790000000.5));
        }
    }
}

TEST_F(CloudControllerTest, RecordsOfTheWrongTypeReadAsNothingBackedUp)
{
    const LibraryEntry entry = rig.addEntry(QStringLiteral("Planning"));
    const CloudLibrarySession session = savedSession(false, rig);
    const QString id = uuidText(entry.id);
    // This is the entry's true fingerprint, so it would read as backed up if the map were
    // accepted. The number stored under the other key is then the sole reason for it to count as
    // changed.
    const QString fingerprint = CloudLibraryController::fingerprint(entry).value();
    // One value of another type spoils the whole map.
    rig.defaults.set(QStringLiteral("cloud.fingerprints.") + session.accountID,
                     QVariantMap{{id, fingerprint}, {QStringLiteral("other"), 5}});
    // Text where a number belongs reads as no stamp at all, not as an error.
    rig.defaults.set(QStringLiteral("cloud.lastBackup.") + session.accountID, QStringLiteral("yesterday"));
    rig.start();
    EXPECT_FALSE(cloud().lastBackup());
    EXPECT_FALSE(rig.isBackedUp(entry));
    // Switching backup on starts a pass at once. It uploads the entry and records its fingerprint
    // afresh, so the unreadable map does not keep the entry marked as changed.
    cloud().setAutomaticBackup(true);
    rig.settle();
    EXPECT_EQ(entryUploads(), 1u) << "the entry counted as changed";
    EXPECT_TRUE(rig.isBackedUp(entry));

    // The records are keyed by the upper-case id: a lower-case key names nothing.
    rig.defaults.set(QStringLiteral("cloud.fingerprints.") + session.accountID, QVariantMap{{id.toLower(), fingerprint}});
    // Has the controller take up the map just written straight into the defaults. The fingerprint
    // is right and only the case of the key is wrong, so a lookup that ignored case would fail the
    // next check.
    cloud().loadAccountState(session.accountID);
    EXPECT_FALSE(rig.isBackedUp(entry));
}

TEST_F(CloudControllerTest, ABurstOfLibraryChangesAsksForOnePassAfterItsEnd)
{
    startSignedIn();
    EXPECT_TRUE(rig.scheduler.pendingDelays() == std::vector{retryInterval}) << "the library as it stood asks for nothing";
    // Taken after the launch's own listings, so that the difference below counts the passes the
    // burst caused: a pass lists once, at its end.
    const size_t listingsBefore = listings();

    rig.addEntry(QStringLiteral("One"));
    rig.addEntry(QStringLiteral("Two"));
    rig.addEntry(QStringLiteral("Three"));
    EXPECT_EQ(rig.scheduler.pendingDelays(), (std::vector{retryInterval, quietPeriod})) << "each change restarts the wait";
    // Real time passes here while the scheduler's stands still, which shows that the changes
    // themselves start no upload.
    spinEventLoop(20ms);
    EXPECT_EQ(entryUploads(), 0u);

    // Three changes left a single quiet wait, so firing it once must send all three entries: three
    // uploads, one listing. A pass per change would have given three listings.
    ASSERT_TRUE(rig.scheduler.fire(quietPeriod));
    rig.settle();
    EXPECT_EQ(entryUploads(), 3u);
    EXPECT_EQ(listings(), listingsBefore + 1) << "one pass";
}

TEST_F(CloudControllerTest, AChangeDuringAPassGetsOneMorePassATimerTickDoesNot)
{
    startSignedIn();
    const LibraryEntry first = rig.addEntry(QStringLiteral("First"));
    // Keeps the entry's upload unanswered long enough for the timer to fire while the pass is
    // still busy.
    fake.delayAnswers("PUT", "/v1/entries/", 300ms);

    // A timer tick while busy does not ask for another pass.
    cloud().startBackup();
    ASSERT_TRUE(cloud().busy());
    rig.scheduler.fire(retryInterval);
    rig.settle();
    EXPECT_EQ(entryUploads(), 1u);
    // Counted once the first pass and any follow-up have ended, so the later difference covers the
    // second half of the test alone.
    const size_t listingsAfterFirst = listings();

    // A library change while busy does.
    rig.addEntry(QStringLiteral("Second"));
    cloud().startBackup();
    ASSERT_TRUE(cloud().busy());
    // Arrives after the pass has begun. Firing the quiet wait while busy must be remembered and
    // lead to another pass, or the third entry would stay unsent until the next trigger.
    rig.addEntry(QStringLiteral("Third"));
    rig.scheduler.fire(quietPeriod);
    rig.settle();
    EXPECT_EQ(entryUploads(), 3u) << "the pass after it took the third entry";
    // One listing ends the pass that sent the second entry, the other ends the follow-up that sent
    // the third.
    EXPECT_EQ(listings(), listingsAfterFirst + 2);
    EXPECT_TRUE(rig.isBackedUp(first));
}

TEST_F(CloudControllerTest, BlockingIssuesStopTheTriggersButNotADirectBackup)
{
    startSignedIn();
    // With a limit of zero the first stored byte is too much, so the pass ends with a storage
    // issue, one of the kinds that hold back the automatic triggers.
    fake.setStorageLimit(0);
    rig.addEntry(QStringLiteral("Too big"));
    cloud().startBackup();
    rig.settle();
    ASSERT_EQ(cloud().backupIssues().size(), 1);
    ASSERT_EQ(cloud().backupIssues().first().kind, CloudBackupIssue::Kind::storageFull);
    // Counts requests of every kind, so that even a pass that did no more than list would show.
    const size_t requests = fake.requests().size();

    rig.addEntry(QStringLiteral("Another"));
    rig.scheduler.fireAll();
    rig.settle();
    EXPECT_EQ(fake.requests().size(), requests) << "neither the change nor the timer starts a pass";

    // Raising the limit does not reach the controller by itself; the direct backup below is what
    // tries again.
    fake.setStorageLimit(std::nullopt);
    cloud().startBackup();
    // Checked before the event loop runs again, so the busy state and the emptied issues are the
    // work of the call itself and not of the pass that follows.
    EXPECT_TRUE(cloud().busy());
    EXPECT_TRUE(cloud().backupIssues().isEmpty()) << "a direct backup empties the issues first";
    rig.settle();
    // The entry that was refused and the one added while the triggers were held back both go up in
    // this pass.
    EXPECT_EQ(entryUploads(), 2u);
    EXPECT_EQ(cloud().message(), upToDate);
}

TEST_F(CloudControllerTest, ALibraryThatCannotBeSavedShowsItsErrorAndStartsNothing)
{
    // An index that cannot be read leaves the store refusing every write.
    QTemporaryDir folder;
    ASSERT_TRUE(writeFile(QDir(folder.path()).filePath(QStringLiteral("library.json")), "{ not json"));
    // Opening succeeds as an object but leaves a storage error, which the controller has to pass
    // on word for word.
    LibraryStore broken(folder.path());
    ASSERT_TRUE(broken.storageError());
    // The session is saved with backup on, so the launch would start a pass if the store could be
    // written. The error is then what holds it back.
    const CloudLibrarySession session = savedSession(true, rig);
    CloudLibraryController::Dependencies dependencies{&broken, &sessions, &rig.defaults, &rig.scheduler, {}, &http};
    CloudLibraryController controller(dependencies);
    ASSERT_TRUE(waitUntil([&] { return controller.isSettled() && controller.error(); }));
    EXPECT_EQ(controller.error(), broken.storageError());
    EXPECT_FALSE(controller.busy());
    // The path "/" matches every PUT, so neither a chunk nor an entry was sent.
    EXPECT_EQ(fake.requests("PUT", "/").size(), 0u);
}

// ---- sign-in and sign-out

TEST_F(CloudControllerTest, ALinkThatHasExpiredIsNeverPolled)
{
    rig.start();
    // Fixing the clock gives the expiry below and the controller's own checks the same starting
    // point; from here on the time moves only when the test moves it.
    rig.now = QDateTime::currentDateTimeUtc();
    // The expiry is given in milliseconds since the epoch, so 10'000 makes the link good for ten
    // seconds from the fixed time.
    fake.setChallengeExpiry(double(rig.now->toMSecsSinceEpoch()) + 10'000);
    cloud().requestSignIn(QString::fromLatin1(email));
    EXPECT_TRUE(cloud().loginPending());
    // The message appears once the service has answered the request, while the sign-in counts as
    // pending from the call on.
    ASSERT_TRUE(waitUntil([&] { return cloud().message().has_value(); }));
    EXPECT_EQ(cloud().message(), QStringLiteral("Check your email and confirm the sign-in link."));

    // Expiry is checked before each wait: a link good for 10 s is polled at 3, 6, 9 and 12 s.
    for (int polls = 0; cloud().loginPending() && polls < 10; ++polls) {
        // The clock moves before the wait is fired, so the controller sees the time at which the
        // wait would really have ended.
        rig.now = rig.now->addSecs(3);
        ASSERT_TRUE(rig.scheduler.fire(pollInterval));
        // Goes on when the next wait is set or the sign-in has ended. Without this the next round
        // could fire a delay that is not pending yet. The bound of ten rounds ends the loop if the
        // link never expires.
        ASSERT_TRUE(waitUntil([&] { return rig.pollWaits() || !cloud().loginPending(); }));
    }
    rig.settle();
    // At 9 s the link has a second left, so one more wait begins and ends in a poll at 12 s. The
    // check before a fifth wait finds 12 s past the 10 s limit and ends the sign-in: four polls.
    EXPECT_EQ(fake.requests("POST", "/auth/poll").size(), 4u);
    EXPECT_EQ(cloud().error(), QStringLiteral("Your sign-in link expired. Request a new one."));
    EXPECT_EQ(cloud().message(), QStringLiteral("Check your email and confirm the sign-in link.")) << "kept beside the failure";

    // A link that arrives already expired ends the sign-in without a poll.
    fake.setChallengeExpiry(double(rig.now->toMSecsSinceEpoch()) - 1);
    // The link expired a millisecond before the fixed time, so the check before the first wait
    // already ends the sign-in and the count of polls stays at four.
    cloud().requestSignIn(QString::fromLatin1(email));
    rig.settle();
    EXPECT_EQ(fake.requests("POST", "/auth/poll").size(), 4u);
    EXPECT_EQ(cloud().error(), QStringLiteral("Your sign-in link expired. Request a new one."));
    EXPECT_FALSE(cloud().session());
}

TEST_F(CloudControllerTest, SignInWaitsForTheLinkThenKeepsTheSession)
{
    rig.start();
    cloud().requestSignIn(QString::fromLatin1(email));
    // The wait is set only after the service has answered the request for a link, so the test has
    // to run the loop before it can fire it.
    ASSERT_TRUE(waitUntil([&] { return rig.pollWaits(); })) << "the wait before the first poll";
    rig.scheduler.fire(pollInterval);
    ASSERT_TRUE(waitUntil([&] { return rig.pollWaits(); })) << "202: another wait";
    EXPECT_TRUE(cloud().loginPending());

    // Confirmed while the controller waits, so the next poll is the one that brings the session.
    fake.confirmSignIn(QString::fromLatin1(email));
    rig.scheduler.fire(pollInterval);
    rig.settle();
    ASSERT_TRUE(cloud().session());
    EXPECT_EQ(cloud().session()->email, QString::fromLatin1(email));
    EXPECT_EQ(cloud().session()->service, fake.origin());
    EXPECT_EQ(cloud().message(), QStringLiteral("Signed in."));
    EXPECT_FALSE(cloud().loginPending());
    EXPECT_FALSE(cloud().enabled()) << "signing in does not turn backup on";
    EXPECT_EQ(sessions.loadCloudSession().result(), cloud().session()) << "kept in the keyring";
    // A new session lists what the cloud holds, so that the page can show it, but with backup off
    // no pass follows and no second listing is made.
    EXPECT_EQ(listings(), 1u);
    EXPECT_EQ(entryUploads(), 0u);
}

TEST_F(CloudControllerTest, CancellingWhileAPollIsInFlightKeepsNothing)
{
    rig.start();
    // Confirmed before the link is even asked for, so the very first poll redeems a session and
    // the held answer carries it.
    fake.confirmSignIn(QString::fromLatin1(email));
    fake.holdAnswers("POST", "/auth/poll");
    cloud().requestSignIn(QString::fromLatin1(email));
    ASSERT_TRUE(waitUntil([&] { return rig.pollWaits(); }));
    rig.scheduler.fire(pollInterval);
    // The poll has reached the service by now, so cancelling cannot stop the session from being
    // issued; the controller has to ignore the answer when it comes.
    ASSERT_TRUE(waitUntil([&] { return fake.heldCount() == 1; }));
    cloud().cancelSignIn();
    EXPECT_FALSE(cloud().loginPending());
    EXPECT_FALSE(cloud().message());
    // The session the poll redeemed arrives after the cancel.
    fake.releaseAnswers();
    // Gives the late answer real time to arrive. After a cancel the controller may already count
    // as settled, so settling alone could end too soon to show anything.
    spinEventLoop(600ms);
    rig.settle();
    EXPECT_FALSE(cloud().session());
    EXPECT_FALSE(cloud().error());
    EXPECT_EQ(sessions.loadCloudSession().result(), std::nullopt);
}

TEST_F(CloudControllerTest, ASessionTheKeyringCannotKeepLeavesTheUserSignedOut)
{
    rig.start();
    // Only writing fails, so the whole exchange with the service succeeds and the sign-in breaks
    // at its last step.
    secrets->writeFailure = SecretStore::Status::failed;
    fake.confirmSignIn(QString::fromLatin1(email));
    cloud().requestSignIn(QString::fromLatin1(email));
    ASSERT_TRUE(waitUntil([&] { return rig.pollWaits(); }));
    rig.scheduler.fire(pollInterval);
    rig.settle();
    // A session that could not be stored is not used for the current run either, so the user is
    // told now and does not find himself signed out at the next start.
    EXPECT_FALSE(cloud().session());
    EXPECT_FALSE(cloud().loginPending());
    EXPECT_EQ(cloud().error(), QStringLiteral("Could not save cloud sign-in securely in the keyring."));
}

TEST_F(CloudControllerTest, SigningOutDuringAPassStopsItAndEndsTheSessionAtTheService)
{
    const CloudLibrarySession session = startSignedIn();
    const LibraryEntry entry = rig.addEntry(QStringLiteral("Long"), patternBytes(200'000, 3));
    // With the chunk's upload unanswered the pass cannot reach the entry's upload, which comes
    // after the chunks.
    fake.holdAnswers("PUT", "/v1/objects/");
    cloud().startBackup();
    ASSERT_TRUE(waitUntil([&] { return fake.heldCount() == 1; }));

    bool done = false;
    cloud().signOut([&] { done = true; });
    // Read before the event loop runs again: the pass is stopped inside the call, while the
    // keyring and the service are dealt with afterwards.
    EXPECT_FALSE(cloud().busy()) << "at once";
    ASSERT_TRUE(waitUntil([&] { return done; }));
    fake.releaseAnswers();
    rig.settle();
    EXPECT_FALSE(cloud().session());
    EXPECT_FALSE(cloud().error());
    EXPECT_EQ(entryUploads(), 0u);
    EXPECT_FALSE(rig.stored(QStringLiteral("cloud.fingerprints."), session).isValid()) << "nothing recorded";
    // Sign-out stores backup as off for this account, so signing in again later does not start
    // sending by itself.
    EXPECT_EQ(rig.stored(QStringLiteral("cloud.enabled."), session), QVariant(false));
    EXPECT_EQ(sessions.loadCloudSession().result(), std::nullopt);
    const auto ends = fake.requests("DELETE", "/v1/session");
    ASSERT_EQ(ends.size(), 1u);
    // The controller has dropped its session by now, so the token is compared with the copy taken
    // at the start.
    EXPECT_EQ(ends.front().header("authorization"), "Bearer " + session.token.toUtf8()) << "with the old token";
    EXPECT_FALSE(fake.isLiveToken(session.token));
    EXPECT_FALSE(rig.isBackedUp(entry));
    // The staged chunks may still be on their way out when the controller has settled, hence a
    // wait and not a single look.
    EXPECT_TRUE(waitUntil([&] { return rig.stagingIsEmpty(); }));
}

TEST_F(CloudControllerTest, ASessionTheKeyringCannotRemoveStaysSignedIn)
{
    const CloudLibrarySession session = startSignedIn();
    // The keyring comes first and the service second. If the token were ended while the keyring
    // still held it, the next start would load a session that no longer works.
    secrets->removeFailure = SecretStore::Status::failed;
    bool done = false;
    cloud().signOut([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(cloud().error(), QStringLiteral("Could not remove cloud sign-in from the keyring. Please retry."));
    EXPECT_EQ(cloud().session(), session);
    // Backup is switched off before the keyring has answered, and a failed removal does not switch
    // it on again.
    EXPECT_EQ(rig.stored(QStringLiteral("cloud.enabled."), session), QVariant(false)) << "backup stays off for it";
    EXPECT_TRUE(fake.requests("DELETE", "/v1/session").empty());
    EXPECT_TRUE(fake.isLiveToken(session.token));

    // The keyring works again, and signing out a second time must succeed and clear the old error
    // without a new sign-in.
    secrets->removeFailure.reset();
    done = false;
    cloud().signOut([&] { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(cloud().session());
    EXPECT_FALSE(cloud().error());
}

// Holds the keyring's first write or removal until the test lets it go.
struct KeyringGate {
    explicit KeyringGate(MemorySecretStore& store) : store(store)
    {
        // The hook runs on the thread that changes the keyring, so blocking it leaves the test
        // free to run its event loop and call the controller meanwhile.
        store.beforeChange = [this] {
            // The exchange lets one change through to the waiting part. Later ones pass straight
            // on, such as the removal that follows a save the user has cancelled.
            if (first.exchange(false)) {
                entered.release();
                released.acquire();
            }
        };
    }
    ~KeyringGate()
    {
        // Opened first, so that a test which leaves early through a failed assertion does not keep
        // the keyring's thread blocked. The hook goes next, because it refers to this object.
        open();
        store.beforeChange = {};
    }
    // Tries again and again while the event loop runs, since the controller may need the loop to
    // get as far as the keyring. A blocking acquire would stop both.
    bool waitEntered() { return waitUntil([&] { return entered.tryAcquire(); }); }
    void open()
    {
        // The test and the destructor may both call this; the exchange makes the second call do
        // nothing, so the permit is given once.
        if (!opened.exchange(true))
            released.release();
    }

    // A reference, so the gate has to be gone before the store is.
    MemorySecretStore& store;
    // Both flags are atomic because the keyring's thread and the test's thread may touch them.
    std::atomic<bool> first{true};
    std::atomic<bool> opened{false};
    // The two semaphores point in opposite directions: the keyring's thread releases this one to
    // say it has arrived, and takes the other to be let go.
    QSemaphore entered;
    QSemaphore released;
};

TEST_F(CloudControllerTest, ASignInCancelledWhileTheKeyringSavesLeavesNoSessionBehind)
{
    rig.start();
    // Set before the sign-in, so the first change it catches is the saving of the new session.
    KeyringGate gate(*secrets);
    fake.confirmSignIn(QString::fromLatin1(email));
    cloud().requestSignIn(QString::fromLatin1(email));
    ASSERT_TRUE(waitUntil([&] { return rig.pollWaits(); }));
    rig.scheduler.fire(pollInterval);
    ASSERT_TRUE(gate.waitEntered()) << "the session is being saved";
    // The write has already begun and cannot be called back, so the controller has to see that the
    // session is removed again after it lands.
    cloud().cancelSignIn();
    gate.open();
    rig.settle();
    // Settling covers the controller's own work; this waits for what is queued at the keyring, so
    // that the load below reads the final state.
    sessions.waitForQueue();
    EXPECT_FALSE(cloud().session());
    EXPECT_FALSE(cloud().error());
    EXPECT_EQ(sessions.loadCloudSession().result(), std::nullopt) << "the next start is not signed in";
}

TEST_F(CloudControllerTest, APassStartedWhileSignOutRemovesTheSessionRecordsNothing)
{
    const CloudLibrarySession session = startSignedIn();
    rig.addEntry(QStringLiteral("Late"), patternBytes(100'000, 7));
    // Keeps the pass started below from finishing before the sign-out does.
    fake.holdAnswers("PUT", "/v1/objects/");
    KeyringGate gate(*secrets);
    bool done = false;
    cloud().signOut([&] { done = true; });
    ASSERT_TRUE(gate.waitEntered());
    // Until the keyring answers, the page still shows the account and its backup.
    cloud().startBackup();
    EXPECT_TRUE(cloud().busy());
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Finishing the sign-out must stop whatever pass runs at that moment, not just one that was
    // running when the sign-out was asked for.
    EXPECT_FALSE(cloud().busy());
    fake.releaseAnswers();
    spinEventLoop(500ms);
    rig.settle();
    EXPECT_FALSE(cloud().session());
    EXPECT_EQ(entryUploads(), 0u);
    EXPECT_FALSE(rig.stored(QStringLiteral("cloud.fingerprints."), session).isValid())
        << "nothing written for the account that signed out";
    EXPECT_TRUE(waitUntil([&] { return rig.stagingIsEmpty(); }));
}

TEST_F(CloudControllerTest, SigningInAgainBringsBackTheAccountWithBackupOff)
{
    startSignedIn();
    const LibraryEntry entry = rig.addEntry(QStringLiteral("Kept"));
    cloud().startBackup();
    rig.settle();
    ASSERT_TRUE(rig.isBackedUp(entry));
    const auto lastBackup = cloud().lastBackup();
    ASSERT_TRUE(lastBackup);
    cloud().signOut();
    rig.settle();
    // The records are out of sight but not deleted: they stay in the defaults under the account's
    // id, which is how they can return below.
    EXPECT_FALSE(rig.isBackedUp(entry));
    EXPECT_FALSE(cloud().lastBackup());

    fake.confirmSignIn(QString::fromLatin1(email));
    cloud().requestSignIn(QString::fromLatin1(email));
    ASSERT_TRUE(waitUntil([&] { return rig.pollWaits(); }));
    rig.scheduler.fire(pollInterval);
    rig.settle();
    ASSERT_TRUE(cloud().session());
    EXPECT_FALSE(cloud().enabled());
    EXPECT_EQ(cloud().lastBackup(), lastBackup);
    EXPECT_TRUE(rig.isBackedUp(entry)) << "its fingerprint came back";
    // Still the single upload from before the sign-out, since signing in with backup off sends
    // nothing.
    EXPECT_EQ(entryUploads(), 1u);

    // Switched on, the unchanged entry is not sent again.
    cloud().setAutomaticBackup(true);
    // The pass finds the entry's fingerprint equal to the recorded one and so does no more than
    // list.
    rig.settle();
    EXPECT_EQ(entryUploads(), 1u);
    EXPECT_EQ(cloud().message(), upToDate);
}

TEST_F(CloudControllerTest, AnAddressThatIsNotASafeServiceSendsNothing)
{
    rig.start();
    // Two of the addresses below lead to the running fake by port, so a request let through by
    // mistake would be seen there.
    const int port = fake.baseUrl().port();
    for (const QString& address :
         {QString(), QStringLiteral("   "), QStringLiteral("cloud.example.com"), QStringLiteral("http://10.0.0.1"),
          QStringLiteral("http://localhost:%1").arg(port), QStringLiteral("ftp://127.0.0.1:%1").arg(port)}) {
        SCOPED_TRACE(address.toStdString());
        cloud().setServiceAddress(address);
        cloud().requestSignIn(QString::fromLatin1(email));
        // The address is checked inside the call, before anything is queued, so no event loop has
        // to run first.
        EXPECT_FALSE(cloud().loginPending());
        EXPECT_EQ(cloud().error(), QStringLiteral("Enter the https:// address of a compatible cloud library service."));
    }
    rig.settle();
    EXPECT_TRUE(fake.requests().empty());

    // The address is read when a sign-in starts; the session keeps the origin that issued it.
    cloud().setServiceAddress(QStringLiteral(" %1/ ").arg(fake.baseUrl().toString()));
    fake.confirmSignIn(QString::fromLatin1(email));
    cloud().requestSignIn(QString::fromLatin1(email));
    // The spaces around the address and the slash at its end do not make it invalid.
    EXPECT_FALSE(cloud().error());
    ASSERT_TRUE(waitUntil([&] { return rig.pollWaits(); }));
    cloud().setServiceAddress(QStringLiteral("https://elsewhere.example"));
    rig.scheduler.fire(pollInterval);
    rig.settle();
    ASSERT_TRUE(cloud().session());
    EXPECT_EQ(cloud().session()->service, fake.origin());
    // The address in the settings now points elsewhere, so a listing that used it and not the
    // session's origin would fail.
    cloud().refresh();
    rig.settle();
    EXPECT_FALSE(cloud().error()) << "the listing went to the service that issued the session";
}

// ---- the backup pass

TEST_F(CloudControllerTest, EmptyAndUnchangedLibrariesSendOnlyTheListing)
{
    startSignedIn();
    EXPECT_EQ(fake.requests().size(), 2u) << "the launch's listing and the empty pass's";
    EXPECT_EQ(cloud().message(), upToDate);

    const LibraryEntry a = rig.addEntry(QStringLiteral("A"));
    // Without audio this entry has no chunks to upload, only its record.
    const LibraryEntry b = rig.addEntry(QStringLiteral("B"), QByteArray());
    QStringList statuses;
    // The controller keeps just the latest text of an entry, so the texts in between have to be
    // collected from the signal as they pass.
    QObject::connect(&cloud(), &CloudLibraryController::entryStatusChanged, &cloud(), [&](const QUuid& id) {
        if (id == a.id)
            statuses << cloud().entryStatus().value(id);
    });
    cloud().startBackup();
    rig.settle();
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Preparing backup…"), QStringLiteral("Uploading 1 of 1…"),
                                     QStringLiteral("Backed up")}));
    EXPECT_EQ(rig.status(b), QStringLiteral("Backed up")) << "no chunks: straight to backed up";
    EXPECT_TRUE(rig.isBackedUp(a) && rig.isBackedUp(b));

    const size_t before = fake.requests().size();
    // An hour ahead, so that a new stamp cannot be mistaken for the one the previous pass left.
    rig.now = QDateTime::currentDateTimeUtc().addSecs(3600);
    cloud().startBackup();
    rig.settle();
    ASSERT_EQ(fake.requests().size(), before + 1);
    EXPECT_EQ(fake.requests().back().path, "/v1/entries");
    // A pass that finds nothing to send still counts as a backup and moves the stamp.
    EXPECT_EQ(cloud().lastBackup(), rig.now);
    EXPECT_TRUE(rig.stagingIsEmpty());

    // Any change of the record makes the entry changed; changing it back makes it backed up.
    LibraryEntry renamed = a;
    // The fingerprint follows the content and not the number of edits: "A2" differs from what was
    // sent, and going back to "A" gives the recorded fingerprint again.
    renamed.title = QStringLiteral("A2");
    ASSERT_TRUE(rig.store.upsert(renamed));
    EXPECT_FALSE(rig.isBackedUp(renamed));
    ASSERT_TRUE(rig.store.upsert(a));
    EXPECT_TRUE(rig.isBackedUp(a));
}

TEST_F(CloudControllerTest, ARecordingIsLeftForLaterYetTheLibraryIsUpToDate)
{
    startSignedIn();
    LibraryEntry recording = rig.addEntry(QStringLiteral("Live"), "sound", LibraryEntry::Status::recording);
    cloud().startBackup();
    rig.settle();
    EXPECT_EQ(rig.status(recording), QStringLiteral("Waiting for recording to finish"));
    // Waiting for a recording neither raises an issue nor withholds the usual message.
    EXPECT_EQ(cloud().message(), upToDate);
    EXPECT_TRUE(cloud().backupIssues().isEmpty());
    EXPECT_EQ(entryUploads(), 0u);

    recording.status = LibraryEntry::Status::ready;
    ASSERT_TRUE(rig.store.upsert(recording));
    cloud().startBackup();
    rig.settle();
    EXPECT_EQ(entryUploads(), 1u);
    EXPECT_TRUE(rig.isBackedUp(recording));
}

TEST_F(CloudControllerTest, AFailedEntryCostsOnlyItself)
{
    startSignedIn();
    const auto lastBackup = cloud().lastBackup();
    const LibraryEntry first = rig.addEntry(QStringLiteral("First"));
    // Names a file that is never written, so staging this entry fails on this computer. It sits
    // between two good entries, which shows that the pass goes on past it.
    LibraryEntry second = finishedEntry({QStringLiteral("gone.m4a")});
    second.title = QStringLiteral("Second");
    ASSERT_TRUE(rig.store.upsert(second));
    const LibraryEntry third = rig.addEntry(QStringLiteral("Third"));
    // Moves the clock so that a stamp made in spite of the issue would differ from the old one.
    rig.now = QDateTime::currentDateTimeUtc().addSecs(3600);
    cloud().startBackup();
    rig.settle();

    EXPECT_TRUE(rig.isBackedUp(first));
    EXPECT_TRUE(rig.isBackedUp(third));
    EXPECT_EQ(rig.status(second), QStringLiteral("Backup needs retry"));
    ASSERT_EQ(cloud().backupIssues().size(), 1);
    EXPECT_EQ(cloud().backupIssues().first().id, second.id);
    EXPECT_EQ(cloud().backupIssues().first().kind, CloudBackupIssue::Kind::missingFile);
    EXPECT_EQ(cloud().lastBackup(), lastBackup) << "no stamp with an issue";
    EXPECT_EQ(entryUploads(), 2u);
    EXPECT_TRUE(waitUntil([&] { return rig.stagingIsEmpty(); }));
}

TEST_F(CloudControllerTest, AnExpiredSessionStopsThePassAtItsEntry)
{
    startSignedIn();
    // Added in reverse, because the newest entry stands first in the library and the pass works
    // from there: "First" is tried first.
    const LibraryEntry third = rig.addEntry(QStringLiteral("Third"));
    const LibraryEntry second = rig.addEntry(QStringLiteral("Second"));
    const LibraryEntry first = rig.addEntry(QStringLiteral("First"));
    // Scripted for the first question only. The other entries would have gone through, so their
    // missing status shows that the pass stopped and did not fail on them too.
    fake.failNext("HEAD", "/v1/objects/", ScriptedResponse::text(401, R"({"error":"Session expired."})"));
    const size_t listingsBefore = listings();
    const auto lastBackup = cloud().lastBackup();
    rig.now = QDateTime::currentDateTimeUtc().addSecs(3600);
    cloud().startBackup();
    rig.settle();
    ASSERT_EQ(cloud().backupIssues().size(), 1);
    EXPECT_EQ(cloud().backupIssues().first().id, first.id);
    EXPECT_EQ(cloud().backupIssues().first().kind, CloudBackupIssue::Kind::signIn);
    EXPECT_FALSE(cloud().entryStatus().contains(second.id));
    EXPECT_FALSE(cloud().entryStatus().contains(third.id));
    EXPECT_EQ(listings(), listingsBefore + 1) << "the listing is still refreshed";
    EXPECT_EQ(cloud().lastBackup(), lastBackup) << "no stamp";
}

TEST_F(CloudControllerTest, FullStorageGivesEachEntryItsIssue)
{
    startSignedIn();
    const LibraryEntry a = rig.addEntry(QStringLiteral("A"), "aaaa");
    const LibraryEntry b = rig.addEntry(QStringLiteral("B"), "bbbb");
    fake.setStorageLimit(0);
    cloud().startBackup();
    rig.settle();
    // Unlike an expired session, full storage does not end the pass: the second entry is tried as
    // well and gets an issue of its own.
    ASSERT_EQ(cloud().backupIssues().size(), 2);
    for (const CloudBackupIssue& issue : cloud().backupIssues()) {
        EXPECT_EQ(issue.kind, CloudBackupIssue::Kind::storageFull);
        EXPECT_EQ(issue.detail, QStringLiteral("The cloud reported that your 10 GB storage limit is full."));
    }
}

TEST_F(CloudControllerTest, PausingDuringAnUploadRecordsNothingAndLeavesNoStaging)
{
    const CloudLibrarySession session = startSignedIn();
    const LibraryEntry entry = rig.addEntry(QStringLiteral("Long"), patternBytes(300'000, 5));
    // Holds the last request for the entry, after its chunk has gone up. This is the latest point
    // at which a pause must still keep it from being recorded.
    fake.holdAnswers("PUT", "/v1/entries/");
    cloud().startBackup();
    const QString uploading = QStringLiteral("Uploading 1 of 1…");
    // Waits for both, because the request's arrival at the service and the text the controller
    // shows are separate events.
    ASSERT_TRUE(waitUntil([&] { return fake.heldCount() == 1 && rig.status(entry) == uploading; }));

    cloud().setAutomaticBackup(false);
    EXPECT_FALSE(cloud().busy());
    EXPECT_EQ(cloud().message(), QStringLiteral("Backup paused. Existing cloud copies are kept."));
    fake.releaseAnswers();
    spinEventLoop(700ms);
    rig.settle();
    EXPECT_EQ(rig.status(entry), uploading) << "keeps its last text";
    EXPECT_FALSE(rig.isBackedUp(entry));
    EXPECT_FALSE(rig.stored(QStringLiteral("cloud.fingerprints."), session).isValid());
    EXPECT_EQ(rig.stored(QStringLiteral("cloud.enabled."), session), QVariant(false));
    EXPECT_TRUE(waitUntil([&] { return rig.stagingIsEmpty(); }));

    // Switched on while a transfer runs, one pass follows it instead of a second at once.
    cloud().setAutomaticBackup(true);
    // The call reports busy at once, whether the pass starts now or waits for the stopped transfer
    // to end.
    EXPECT_TRUE(cloud().busy());
    rig.settle();
    EXPECT_TRUE(rig.isBackedUp(entry));
}

TEST_F(CloudControllerTest, PausingDuringTheFinalListingStampsNothing)
{
    const CloudLibrarySession session = startSignedIn();
    const auto lastBackup = cloud().lastBackup();
    const QVariant stamped = rig.stored(QStringLiteral("cloud.lastBackup."), session);
    // The library is empty, so the pass goes straight to its closing listing and hangs there, with
    // the stamp as the one thing left to do.
    fake.holdAnswers("GET", "/v1/entries");
    rig.now = QDateTime::currentDateTimeUtc().addSecs(3600);
    const size_t listingsBefore = listings();
    cloud().startBackup();
    ASSERT_TRUE(waitUntil([&] { return listings() == listingsBefore + 1 && fake.heldCount() == 1; }));
    cloud().setAutomaticBackup(false);
    fake.releaseAnswers();
    spinEventLoop(600ms);
    rig.settle();
    EXPECT_EQ(cloud().lastBackup(), lastBackup);
    // The stored value is checked beside the one in memory, since a stamp written to the defaults
    // alone would come back at the next start.
    EXPECT_EQ(rig.stored(QStringLiteral("cloud.lastBackup."), session), stamped);
    EXPECT_EQ(cloud().message(), QStringLiteral("Backup paused. Existing cloud copies are kept."));
}

TEST_F(CloudControllerTest, LeftoverStagingOfAnEarlierRunIsRemovedAtStart)
{
    // Made by the same function the backup uses, so the folder has a name the clean-up recognises.
    // The file below lies in the same root under a name of its own and has to stay.
    const QString leftover = CloudStagingFolders::newBackupFolder(rig.store.directory());
    ASSERT_TRUE(writeFile(QDir(leftover).filePath(QStringLiteral("chunk")), "partial"));
    const QString kept = QDir(rig.stagingRoot()).filePath(QStringLiteral("unrelated"));
    ASSERT_TRUE(writeFile(kept, "mine"));
    rig.start();
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(leftover); }));
    EXPECT_TRUE(QFileInfo::exists(kept));
}

// ---- a service that fails

TEST_F(CloudControllerTest, OfflineAPassStopsAtItsFirstFailureAndTheNextWaitsLonger)
{
    // Set before the start, because the controller takes its options when it is built. The half
    // second lets the stalling case below fail quickly.
    rig.options.requestIdleTimeout = 500ms;
    startSignedIn();
    const std::chrono::milliseconds twice = 2 * retryInterval;
    // Exactly one such wait must be pending: none would mean the delay was not changed, two that
    // an old timer was left beside the new one.
    const auto waits = [&](std::chrono::milliseconds delay) {
        const auto delays = rig.scheduler.pendingDelays();
        return std::count(delays.begin(), delays.end(), delay) == 1;
    };
    // A way for the service to fail and the way to put it right again, run before and after two
    // failing passes.
    struct Case {
        const char* name;
        std::function<void()> fail;
        std::function<void()> heal;
    };
    // The 503 is scripted twice, once for each failing pass, and is then used up, so that case has
    // nothing to heal. The other two last until they are lifted.
    const std::vector<Case> cases = {
        {"the service is down", [&] { fake.http().goDown(); }, [&] { fake.http().comeBack(); }},
        {"it answers 503",
         [&] { fake.failNext("HEAD", "/v1/objects/", ScriptedResponse::text(503, R"({"error":"Resting."})"), 2); }, [] {}},
        {"it stalls", [&] { fake.holdAnswers("HEAD", "/v1/objects/"); }, [&] { fake.releaseAnswers(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 3; ++i)
            rig.addEntry(QStringLiteral("%1 %2").arg(QLatin1StringView(c.name)).arg(i), patternBytes(1000, i));
        // The library lists its newest entries first, so these are the three just added, and the
        // first of them is where the pass begins.
        const QList<LibraryEntry> changed = test::wholeEntries(rig.store).mid(0, 3);
        c.fail();
        cloud().backUpNow();
        rig.settle();
        ASSERT_EQ(cloud().backupIssues().size(), 1) << "the first failure ends the pass";
        EXPECT_EQ(cloud().backupIssues().first().id, changed[0].id);
        EXPECT_EQ(cloud().backupIssues().first().kind, CloudBackupIssue::Kind::retry);
        EXPECT_FALSE(cloud().entryStatus().contains(changed[1].id));
        EXPECT_FALSE(cloud().entryStatus().contains(changed[2].id));
        EXPECT_TRUE(waitUntil([&] { return rig.stagingIsEmpty(); }));
        EXPECT_TRUE(waits(twice)) << "the next automatic pass waits twice as long";

        const size_t uploads = fake.requests("PUT", "/v1/objects/").size();
        // Fires the doubled wait itself, so this second failure comes from an automatic pass: 120
        // s became 240 s, and now becomes 480 s.
        rig.scheduler.fire(twice);
        rig.settle();
        EXPECT_EQ(cloud().backupIssues().size(), 1);
        EXPECT_TRUE(waits(2 * twice)) << "and the one after that longer still";
        EXPECT_EQ(fake.requests("PUT", "/v1/objects/").size(), uploads);

        // The user's own backup does not wait for the long delay to run out, so healing and asking
        // again is enough.
        c.heal();
        cloud().backUpNow();
        rig.settle();
        EXPECT_TRUE(cloud().backupIssues().isEmpty());
        for (const LibraryEntry& entry : changed)
            EXPECT_TRUE(rig.isBackedUp(entry));
        EXPECT_TRUE(waits(retryInterval)) << "a pass that succeeds brings back the usual wait";
    }

    // Doubling stops at an hour.
    rig.addEntry(QStringLiteral("Refused"));
    // Five failures for the five rounds below: the loop's delay runs through 2, 4, 8, 16 and 32
    // minutes and stops at 64. The wait after the fifth failure would be 64 minutes and is cut to
    // 60.
    fake.failNext("HEAD", "/v1/objects/", ScriptedResponse::text(500, {}), 5);
    for (auto delay = retryInterval; delay < 1h; delay *= 2) {
        cloud().retryUnlessBlocked();
        rig.settle();
    }
    EXPECT_TRUE(waits(1h));
}

TEST_F(CloudControllerTest, ANotesEditSendsNoAudioAgain)
{
    startSignedIn();
    // Two full chunks and one of ten bytes, so three objects go up.
    LibraryEntry entry = rig.addEntry(QStringLiteral("Recorded"), patternBytes(2 * chunkSize + 10, 3));
    cloud().startBackup();
    rig.settle();
    const size_t objectUploads = fake.requests("PUT", "/v1/objects/").size();
    const size_t questions = fake.requests("HEAD", "/v1/objects/").size();
    ASSERT_EQ(objectUploads, 3u);

    entry.notes = QStringLiteral("Follow up on the budget");
    ASSERT_TRUE(rig.store.upsert(entry));
    cloud().startBackup();
    rig.settle();
    EXPECT_TRUE(rig.isBackedUp(entry));
    EXPECT_EQ(fake.requests("PUT", "/v1/objects/").size(), objectUploads);
    // The changed entry is staged again and each of its three chunks is asked about, but the
    // service has them, so only the record is sent.
    EXPECT_EQ(fake.requests("HEAD", "/v1/objects/").size(), questions + 3) << "one question per chunk, asked once";
}

TEST_F(CloudControllerTest, QuittingDuringTheStagingOfALargeRecordingReturnsAtOnceAndLeavesNothing)
{
    startSignedIn();
    const LibraryEntry entry = rig.addEntry(QStringLiteral("All-hands"));
    // A recording of 8 GiB that takes no disk: every chunk is zeros. Reading and hashing it all
    // takes several seconds on any machine, so a quit that waited for it would show.
    ASSERT_TRUE(QFile::resize(*rig.store.audioFilePath(entry.audioFiles[0], entry), 8192 * MiB));
    cloud().startBackup();
    // The first question shows that reading has begun. Since all the chunks are the same zeros,
    // the count stays at one while the rest of the file is read.
    ASSERT_TRUE(waitUntil([&] { return fake.requests("HEAD", "/v1/objects/").size() == 1; }));

    QElapsedTimer quitting;
    quitting.start();
    // Destroying the controller is the quit. It has to stop the reading part of the way through
    // the file and not wait for its end.
    rig.controller.reset();
    EXPECT_LT(quitting.elapsed(), 3000);
    EXPECT_EQ(entryUploads(), 0u) << "quit while the audio was still being read";
    // A plain look without a wait: the staged files must be gone by the time the destructor
    // returns, as a program that quits has no later moment to remove them.
    EXPECT_TRUE(rig.stagingIsEmpty());
}

TEST_F(CloudControllerTest, AReadOnlyInstanceLeavesTheOthersStagingAloneAndTransfersNothing)
{
    const CloudLibrarySession session = startSignedIn();
    rig.addEntry(QStringLiteral("Mine"));
    cloud().startBackup();
    rig.settle();
    ASSERT_EQ(cloud().items().size(), 1);
    // What the running instance is staging right now.
    const QString working = CloudStagingFolders::newBackupFolder(rig.store.directory());
    ASSERT_TRUE(writeFile(QDir(working).filePath(QStringLiteral("chunk")), "partial"));

    QTemporaryDir otherSettings;
    // Opens the folder the first rig already holds, so its store is read-only. It shares the
    // keyring and is signed in, but has settings of its own.
    CloudLibraryRig second(fake, http, sessions, otherSettings.path(), rig.store.directory());
    ASSERT_TRUE(second.store.isReadOnly());
    // Backup is on for this instance too, so nothing but the read-only library keeps it from
    // starting a pass.
    second.defaults.set(QStringLiteral("cloud.enabled.") + session.accountID, true);
    const size_t before = fake.requests().size();
    second.start();
    ASSERT_TRUE(second.controller->session());
    second.controller->backUpNow();
    second.controller->restore(cloud().items().first());
    second.settle();
    // Allows a moment for a mistaken clean-up to show before the other instance's chunk is looked
    // for.
    spinEventLoop(50ms);
    EXPECT_TRUE(QFileInfo::exists(QDir(working).filePath(QStringLiteral("chunk"))));
    EXPECT_EQ(second.controller->error(), QStringLiteral("The library is open in another Kestrelink window."));
    EXPECT_FALSE(second.controller->busy());
    // Listing is allowed, as it writes nothing to the library; the backup and the restore are
    // refused before a request is made.
    EXPECT_EQ(fake.requests().size(), before + 1) << "only its listing";
}

// ---- restore

class CloudRestoreTest : public CloudControllerTest {
protected:
    // Library A backs the entry up; library B, the same account on another computer, starts
    // with an empty library.
    void SetUp() override
    {
        startSignedIn();
        // One full chunk and one of 1000 bytes, so a restore has to put two pieces together in the
        // right order.
        audio = patternBytes(chunkSize + 1000, 9);
        original = rig.addEntry(QStringLiteral("Board meeting"), audio);
        cloud().startBackup();
        rig.settle();
        ASSERT_TRUE(rig.isBackedUp(original));

        // Signed in through the shared keyring. Backup was switched on in the first rig's settings
        // only, so this one lists at its start and sends nothing.
        other = std::make_unique<CloudLibraryRig>(fake, http, sessions, otherSettings.path());
        other->start();
        ASSERT_TRUE(other->controller->session());
        ASSERT_EQ(other->controller->items().size(), 1);
        item = other->controller->items().first();
    }
    CloudLibraryController& second() { return *other->controller; }
    void restoreAndSettle(CloudLibraryRig& into, const CloudLibraryItem& what)
    {
        // For a restore that is expected to begin: the busy state is checked straight after the
        // call, so a refused one fails here.
        into.controller->restore(what);
        EXPECT_TRUE(into.controller->busy());
        into.settle();
        EXPECT_TRUE(waitUntil([&] { return into.stagingIsEmpty(); }));
    }

    QByteArray audio;
    LibraryEntry original;
    CloudLibraryItem item;
    // Declared before the rig that keeps its settings in it, so the folder is removed after the
    // rig is gone.
    QTemporaryDir otherSettings;
    std::unique_ptr<CloudLibraryRig> other;
};

TEST_F(CloudRestoreTest, RestoresUnderItsOwnIdThenAsACopy)
{
    restoreAndSettle(*other, item);
    const auto restored = test::entryOf(other->store, original.id);
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, original);
    EXPECT_EQ(fileBytes(*other->store.audioFilePath(original.audioFiles[0], *restored)), audio) << "byte for byte";
    EXPECT_EQ(other->status(original), QStringLiteral("Restored"));
    EXPECT_EQ(second().message(), QStringLiteral("Restored to your library."));
    EXPECT_FALSE(second().error());

    // The same item again. Its id is now taken in this library, so the entry comes in under a new
    // one.
    restoreAndSettle(*other, item);
    ASSERT_EQ(other->store.entries().size(), 2);
    const LibraryEntry copy = test::wholeEntries(other->store).first();
    EXPECT_NE(copy.id, original.id);
    EXPECT_EQ(copy.title, QStringLiteral("Board meeting (restored copy)"));
    EXPECT_EQ(copy.transcript, original.transcript);
    EXPECT_EQ(other->status(copy), QStringLiteral("Restored"));
    EXPECT_EQ(test::entryOf(other->store, original.id), original) << "the entry already there is untouched";
    EXPECT_FALSE(other->isBackedUp(copy)) << "a copy is a new cloud entry for the next pass";
}

TEST_F(CloudRestoreTest, AFailedDownloadChangesNothing)
{
    // A single failed chunk is enough to give up the whole restore, and the text the service sent
    // with it becomes the error shown.
    fake.failNext("GET", "/v1/objects/", ScriptedResponse::text(500, R"({"error":"Storage is resting."})"));
    restoreAndSettle(*other, item);
    EXPECT_TRUE(other->store.entries().isEmpty());
    EXPECT_EQ(second().error(), QStringLiteral("Storage is resting."));
    EXPECT_FALSE(second().message());
    EXPECT_FALSE(second().busy());
    EXPECT_FALSE(QFileInfo::exists(other->store.folderPath(original.id)));
}

TEST_F(CloudRestoreTest, SigningOutDuringARestoreAddsNothing)
{
    fake.holdAnswers("GET", "/v1/objects/");
    second().restore(item);
    ASSERT_TRUE(waitUntil([&] { return fake.heldCount() == 1; }));
    second().signOut();
    fake.releaseAnswers();
    // Lets the held chunk arrive after the sign-out, when it must no longer lead to an entry in
    // the library.
    spinEventLoop(600ms);
    other->settle();
    EXPECT_TRUE(other->store.entries().isEmpty());
    EXPECT_FALSE(second().message());
    EXPECT_FALSE(second().error());
    EXPECT_TRUE(waitUntil([&] { return other->stagingIsEmpty(); }));

    // Nothing runs without a session or while a transfer runs.
    second().restore(item);
    EXPECT_FALSE(second().busy());
}

TEST_F(CloudRestoreTest, AnEntryRestoredUnderItsOwnIdIsNotSentBackAndItsNextChangeNamesTheRevision)
{
    const QString revision = *fake.revision(uuidText(original.id));
    restoreAndSettle(*other, item);
    other->controller->setAutomaticBackup(true);
    other->settle();
    // The one upload is from the set-up. Restoring recorded the entry's fingerprint here, so
    // switching backup on finds nothing changed.
    EXPECT_EQ(entryUploads(), 1u) << "the restored entry is what the cloud holds";
    EXPECT_TRUE(other->isBackedUp(original));

    // This computer edits it: the upload names the revision it restored.
    LibraryEntry edited = *test::entryOf(other->store, original.id);
    edited.title = QStringLiteral("Board meeting, annotated");
    ASSERT_TRUE(other->store.upsert(edited));
    other->controller->startBackup();
    other->settle();
    const auto uploads = fake.requests("PUT", "/v1/entries/");
    ASSERT_EQ(uploads.size(), 2u);
    // The revision goes along as a condition: the service replaces the entry only if it still
    // holds the version this computer restored.
    EXPECT_EQ(uploads.back().header("if-match"), revision.toUtf8());

    // The first computer edits its own, older copy: the service refuses to let it overwrite.
    LibraryEntry stale = original;
    // The first computer knows only the revision of its own upload, which the other's edit has
    // since replaced, so its condition no longer holds.
    stale.notes = QStringLiteral("Older notes");
    ASSERT_TRUE(rig.store.upsert(stale));
    cloud().startBackup();
    rig.settle();
    ASSERT_EQ(cloud().backupIssues().size(), 1);
    EXPECT_EQ(cloud().backupIssues().first().kind, CloudBackupIssue::Kind::conflict);
    EXPECT_EQ(rig.status(original), QStringLiteral("Changed on another computer"));
    const auto cloudTitle = [&] {
        const auto kept = CloudLibraryManifest::fromJson(*fake.entry(uuidText(original.id)));
        return kept ? kept->entry.title : QString();
    };
    EXPECT_EQ(cloudTitle(), edited.title) << "the newer version stays";
}

TEST_F(CloudRestoreTest, AnEntryChangedOnAnotherComputerWaitsForTheUsersChoice)
{
    const QString id = uuidText(original.id);
    const auto cloudNotes = [&] { return CloudLibraryManifest::fromJson(*fake.entry(id))->entry.notes; };
    // Another computer stores its change first; this one's change of the same entry is refused.
    const auto refusedHere = [&](const QString& theirs, const QString& ours) {
        // Changes the entry at the service directly, so this computer still names the older
        // revision when it sends its own change.
        auto manifest = CloudLibraryManifest::fromJson(*fake.entry(id));
        manifest->entry.notes = theirs;
        fake.setEntry(id, *manifest->toJson());
        LibraryEntry mine = *test::entryOf(rig.store, original.id);
        mine.notes = ours;
        EXPECT_TRUE(rig.store.upsert(mine));
        cloud().backUpNow();
        rig.settle();
        EXPECT_EQ(cloud().backupIssues().size(), 1);
        // Uses value and not first, because the failed expectation above does not end the lambda
        // and the list could be empty.
        EXPECT_EQ(cloud().backupIssues().value(0).kind, CloudBackupIssue::Kind::conflict);
        return mine;
    };
    const LibraryEntry mine = refusedHere(QStringLiteral("Theirs"), QStringLiteral("Ours"));

    // Neither the timer nor a change elsewhere sends it again; the issue stays listed.
    const size_t uploads = entryUploads();
    rig.addEntry(QStringLiteral("Unrelated"));
    rig.scheduler.fireAll();
    rig.settle();
    // A conflict holds back its own entry alone. The triggers go on working for the rest of the
    // library.
    EXPECT_EQ(entryUploads(), uploads + 1) << "only the unrelated entry";
    ASSERT_EQ(cloud().backupIssues().size(), 1);
    EXPECT_EQ(cloud().backupIssues().first().id, original.id);
    EXPECT_EQ(cloudNotes(), QStringLiteral("Theirs"));

    // Restoring the cloud's version as a copy keeps both: the copy here, and this computer's
    // version in the cloud.
    const auto online = CloudPageText::cloudCopy(cloud().backupIssues().first(), cloud().items());
    ASSERT_TRUE(online);
    cloud().restoreCloudVersionAsCopy(*online);
    rig.settle();
    EXPECT_TRUE(cloud().backupIssues().isEmpty());
    // The original, the unrelated entry and the copy.
    ASSERT_EQ(rig.store.entries().size(), 3);
    const LibraryEntry copy = test::wholeEntries(rig.store).first();
    EXPECT_EQ(copy.notes, QStringLiteral("Theirs"));
    EXPECT_EQ(copy.title, QStringLiteral("Board meeting (restored copy)"));
    // Taking the copy settles the conflict: this computer's version may now replace the cloud's,
    // because the other version lives on in the copy, which is backed up as an entry of its own.
    EXPECT_TRUE(rig.isBackedUp(mine) && rig.isBackedUp(copy));
    EXPECT_EQ(cloudNotes(), QStringLiteral("Ours"));

    // Replacing, once the user has confirmed it, stores this computer's version unchecked.
    refusedHere(QStringLiteral("Theirs again"), QStringLiteral("Ours again"));
    const size_t before = entryUploads();
    cloud().replaceCloudVersion(original.id);
    rig.settle();
    EXPECT_TRUE(cloud().backupIssues().isEmpty());
    ASSERT_EQ(entryUploads(), before + 1);
    // Without a revision the service has nothing to compare, so the upload replaces whatever is
    // there. This is why it has to follow a choice of the user.
    EXPECT_TRUE(fake.requests("PUT", "/v1/entries/").back().header("if-match").isEmpty());
    EXPECT_EQ(cloudNotes(), QStringLiteral("Ours again"));
}

TEST_F(CloudRestoreTest, ARestoreChecksTheLibraryAndTheDiskBeforeItWritesAndCanBeCancelled)
{
    // The download and the rebuilt audio side by side: the chunks, and the file growing as
    // the chunk files whose last use is written go.
    const qint64 needed = audio.size() + chunkSize;
    // One byte short. The audio is a chunk and 1000 bytes, so the need is two chunks and 1000
    // bytes: both chunk files, and the first of them already written a second time into the
    // rebuilt file.
    other->freeSpace = needed - 1;
    second().restore(item);
    other->settle();
    EXPECT_EQ(second().error(),
              QStringLiteral("There is not enough free disk space to restore this item: it needs %1, and %2 is free.")
                  .arg(QLocale().formattedDataSize(needed), QLocale().formattedDataSize(needed - 1)));
    EXPECT_TRUE(fake.requests("GET", "/v1/objects/").empty()) << "refused before a chunk was fetched";
    EXPECT_TRUE(other->store.entries().isEmpty());
    EXPECT_TRUE(waitUntil([&] { return other->stagingIsEmpty(); }));

    // With room enough it runs and shows how far it has come; Cancel stops it and leaves nothing.
    other->freeSpace = needed;
    // The exact amount is enough, so the restore gets as far as asking for a chunk and can be
    // cancelled there.
    fake.holdAnswers("GET", "/v1/objects/");
    second().restore(item);
    ASSERT_TRUE(second().restoreProgress());
    ASSERT_TRUE(waitUntil([&] { return fake.heldCount() == 1; }));
    second().cancelRestore();
    EXPECT_FALSE(second().busy());
    EXPECT_FALSE(second().restoreProgress());
    EXPECT_FALSE(second().message());
    fake.releaseAnswers();
    spinEventLoop(400ms);
    other->settle();
    EXPECT_TRUE(other->store.entries().isEmpty());
    EXPECT_FALSE(second().error());
    EXPECT_TRUE(waitUntil([&] { return other->stagingIsEmpty(); }));

    QList<std::pair<int, int>> steps;
    // The connection's context. Declared after the list and so destroyed before it, it ends the
    // connection while the list still exists; the controller itself outlives this function.
    QObject watching;
    QObject::connect(&second(), &CloudLibraryController::changed, &watching, [&] {
        // The signal also reports other changes, so a pair is kept only when it differs from the
        // last one.
        if (const auto& progress = second().restoreProgress(); progress && (steps.isEmpty() || steps.last() != *progress))
            steps.append(*progress);
    });
    restoreAndSettle(*other, item);
    ASSERT_TRUE(test::entryOf(other->store, original.id));
    // Two chunks fetched, then two rebuilt.
    EXPECT_EQ(steps.last(), std::pair(4, 4));
    // The progress goes away once the restore is done, so a finished one does not stay on the page
    // at four of four.
    EXPECT_FALSE(second().restoreProgress());
}

} // namespace
