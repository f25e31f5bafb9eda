/*
 * Checks how VoiceProgressStore keeps voice credits in a JSON file: what it writes, when it shows
 * a new score, and what it does when reading or writing fails. Each test has its own temporary
 * folder and runs a real store on it. Saves end outside the calling code, so a test records
 * credits, settles the store, and only then looks at progress, error or the file. A second store
 * opened on the same folder proves what really reached the disk.
 */
#include "core/library/LibraryEntry.h"
#include "core/progress/VoiceProgressStore.h"
#include "tests/library/LibraryFixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

class VoiceProgressStoreTest : public ::testing::Test {
protected:
    // The tests plant, remove and read this file directly, so the name has to match the one the
    // store uses.
    QString file() const { return QDir(dir.path()).filePath(QStringLiteral("voice-progress.json")); }
    static LibraryEntry dictation(const QString& transcript)
    {
        return test::makeEntry(Kind::dictation, Status::ready, transcript);
    }
    // Lets the writes started so far end and their outcome reach the store.
    static void settle(VoiceProgressStore& store)
    {
        // The order matters: waiting first ends the writes, and processing events afterwards
        // delivers their results to the store. The other way round, a result that arrives during
        // the wait would stay in the queue.
        store.waitForWrites();
        QCoreApplication::processEvents();
    }
    // A new folder for each test, removed with the fixture, so no progress file carries over from
    // one test to the next.
    QTemporaryDir dir;
};

TEST_F(VoiceProgressStoreTest, NothingToCreditWritesNothing)
{
    VoiceProgressStore store(dir.path());
    store.recordCredits({});
    // A rewrite earns no credit even when it is ready and has words, so this call is as empty as
    // the one before and must not create the file.
    store.recordCredits({test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("never earns"))});
    settle(store);
    EXPECT_TRUE(store.progress().credits.isEmpty());
    EXPECT_EQ(store.progress().level(), 1);
    EXPECT_EQ(store.progress().levelProgress(), 0.0);
    EXPECT_FALSE(store.error().has_value());
    EXPECT_FALSE(QFileInfo::exists(file()));
}

TEST_F(VoiceProgressStoreTest, CreditsAreSavedAndReadBack)
{
    const LibraryEntry entry = dictation(QStringLiteral("one two three"));
    {
        VoiceProgressStore store(dir.path());
        // The spy has to exist before the first recordCredits, or it could miss the signal it
        // counts.
        QSignalSpy changed(&store, &VoiceProgressStore::progressChanged);
        store.recordCredits({entry});
        EXPECT_EQ(changed.count(), 0) << "shown once it is saved";
        // The same entry comes again before the first save has been settled. Its credit is already
        // on the way, so the two calls together give one change signal.
        store.recordCredits({entry});
        settle(store);
        EXPECT_EQ(changed.count(), 1) << "nothing new, nothing written again";
        // The parentheses keep the macro from taking the commas inside the braces as separators
        // between its arguments.
        EXPECT_EQ(store.progress().credits.value(entry.id), (VoiceCredit{3, 0, entry.date}));
    }
    VoiceProgressStore reopened(dir.path());
    EXPECT_FALSE(reopened.isUnreadable());
    EXPECT_EQ(reopened.progress().credits.value(entry.id), (VoiceCredit{3, 0, entry.date}));
}

TEST_F(VoiceProgressStoreTest, UnreadableFileIsNeverOverwritten)
{
    // Each fixture breaks one rule of the format: an id without its credit, a credit without a
    // date, an object in place of the array, a bad id, a fractional count, a count beyond 64 bits,
    // no credits key, and text that is not JSON.
    const QByteArray fixtures[] = {
        QByteArrayLiteral("{\"credits\":[\"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\"]}"),
        QByteArrayLiteral("{\"credits\":[\"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\",{\"words\":1,\"calls\":0}]}"),
        QByteArrayLiteral("{\"credits\":{\"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\":{\"words\":1,\"calls\":0,\"date\":1}}}"),
        QByteArrayLiteral("{\"credits\":[\"not-an-id\",{\"words\":1,\"calls\":0,\"date\":1}]}"),
        QByteArrayLiteral("{\"credits\":[\"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\",{\"words\":1.5,\"calls\":0,\"date\":1}]}"),
        QByteArrayLiteral("{\"credits\":[\"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\",{\"words\":1e30,\"calls\":0,\"date\":1}]}"),
        QByteArrayLiteral("{}"),
        QByteArrayLiteral("not json at all"),
        // An escape JSON does not have, which Qt's own reader takes for the letter.
        QByteArrayLiteral("{\"credits\":[\"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\",{\"words\":1,\"calls\":0,\"date\":1}],\"n\\ote\":1}"),
    };
    for (const QByteArray& fixture : fixtures) {
        ASSERT_TRUE(test::writeAll(file(), fixture));
        VoiceProgressStore store(dir.path());
        EXPECT_TRUE(store.isUnreadable()) << fixture.constData();
        EXPECT_EQ(store.error(), VoiceProgressStore::openFailedText);
        EXPECT_TRUE(store.progress().credits.isEmpty());
        // New credits must neither show in the score nor replace the file, whose bytes are
        // compared with the fixture below. Data that could not be read thus stays on disk as it
        // was.
        store.recordCredits({dictation(QStringLiteral("new words to credit"))});
        EXPECT_TRUE(store.progress().credits.isEmpty());
        EXPECT_EQ(test::readAll(file()), fixture);
    }
}

TEST_F(VoiceProgressStoreTest, CreditsOfAFailedSaveStayPendingUntilTheNextSave)
{
    VoiceProgressStore store(dir.path());
    const LibraryEntry first = dictation(QStringLiteral("first saved words"));
    store.recordCredits({first});
    settle(store);
    ASSERT_FALSE(store.error().has_value());
    // A copy of the score after one good save, against which the score is compared once saving
    // fails.
    const VoiceProgress saved = store.progress();
    ASSERT_TRUE(saved.credits.contains(first.id));

    // A folder where the file belongs makes every write fail.
    ASSERT_TRUE(QFile::remove(file()));
    // The file has to be removed first, since mkpath cannot make a folder where a file of that
    // name exists.
    ASSERT_TRUE(QDir().mkpath(file()));
    const LibraryEntry second = dictation(QStringLiteral("earned while the disk failed"));
    QSignalSpy errorSpy(&store, &VoiceProgressStore::errorChanged);
    store.recordCredits({second});
    settle(store);
    EXPECT_EQ(store.error(), VoiceProgressStore::saveFailedText);
    EXPECT_EQ(store.progress(), saved) << "the shown score stays at its last saved value";
    const LibraryEntry third = dictation(QStringLiteral("more"));
    store.recordCredits({third});
    settle(store);
    EXPECT_EQ(store.error(), VoiceProgressStore::saveFailedText);
    // The second failure leaves the same error text in place, so errorChanged fires once for both.
    // Clearing the error later is the second change.
    EXPECT_EQ(errorSpy.count(), 1);

    // The library calls with one entry at a time, so a later call does not bring the earlier
    // entries again: the pending credits must carry them.
    ASSERT_TRUE(QDir(file()).removeRecursively());
    store.recordCredits({});
    settle(store);
    EXPECT_FALSE(store.error().has_value()) << "the retry saves even without new credits";
    EXPECT_EQ(errorSpy.count(), 2);
    // Three words from the first entry, five from the second and one from the third: both credits
    // earned during the failure arrive with the retry.
    EXPECT_EQ(store.progress().totalWords(), 3 + 5 + 1);
    VoiceProgressStore reopened(dir.path());
    EXPECT_EQ(reopened.progress(), store.progress());
    EXPECT_TRUE(reopened.progress().credits.contains(second.id));
}

TEST_F(VoiceProgressStoreTest, HugeValuesFromTheFileDoNotStopTheApplication)
{
    // Counts at the ends of the 64-bit range and dates far outside any calendar are still
    // well-formed, so the store has to load them and cope when it calculates.
    ASSERT_TRUE(test::writeAll(file(), QByteArrayLiteral(
        "{\"credits\":[\"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\",{\"words\":9223372036854775807,\"calls\":9223372036854775807,\"date\":1e300},"
        "\"7F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B\",{\"words\":9223372036854775807,\"calls\":-9223372036854775808,\"date\":-1e300}]}")));
    VoiceProgressStore store(dir.path());
    ASSERT_FALSE(store.isUnreadable());
    // Adding the two largest counts stops at the maximum instead of overflowing.
    EXPECT_EQ(store.progress().totalWords(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(store.progress().dailyStreak(QDateTime::currentDateTimeUtc()), 0);
    store.recordCredits({dictation(QStringLiteral("still counts"))});
    settle(store);
    EXPECT_FALSE(store.error().has_value());
    // The two credits from the file stay beside the new one, and the save succeeds even with these
    // values.
    EXPECT_EQ(store.progress().credits.size(), 3);
}

} // namespace
} // namespace kestrelink
