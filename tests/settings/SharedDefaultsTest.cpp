/*
 * Checks that several processes can edit one settings suite without undoing each other's work.
 * SharedDefaults wraps a UserDefaults and runs an edit as one step under a lock file: it takes the
 * lock, reads the suite as it is now, lets the callback edit those values and writes them back.
 * Most tests imitate two processes with two UserDefaults over the same file, while the last one
 * starts a real second process. Results are checked through a newly opened store, so that what is
 * compared comes from the file and not from a copy in memory.
 */
#include "core/settings/SharedDefaults.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>

#include <limits>

using namespace kestrelink;
using namespace kestrelink::test;
using namespace std::chrono_literals;

namespace {

const QString kSuite = QStringLiteral("group.test");

// Both stores open before the test body runs, so they start from the same empty suite and hold
// nothing of what the other writes later.
class SharedDefaultsTest : public XdgTest {
protected:
    QString folder() const { return QDir(xdg.configHome()).filePath(QStringLiteral("kestrelink")); }
    QString suitePath() const { return QDir(folder()).filePath(kSuite + QStringLiteral(".json")); }

    // What a process that starts now would read.
    QVariant onDisk(const QString& key) const { return UserDefaults(kSuite, folder()).object(key); }

    // Two processes' views of one suite, each with its own copy in memory.
    UserDefaults first{kSuite, folder()};
    UserDefaults second{kSuite, folder()};
};

} // namespace

TEST_F(SharedDefaultsTest, EachSideReadsTheOthersWritesAndKeepsThem)
{
    const SharedDefaults one(first);
    const SharedDefaults two(second);

    ASSERT_TRUE(one.change([](SharedDefaults::Values& values) {
        values.set(QStringLiteral("one.text"), QStringLiteral("from one"));
        values.set(QStringLiteral("one.gone"), true);
    }));
    EXPECT_EQ(two.read().string(QStringLiteral("one.text")), QStringLiteral("from one"));

    // The second side still holds the empty suite it opened with; its change must not undo
    // the first side's keys.
    ASSERT_TRUE(two.change([](SharedDefaults::Values& values) {
        // This key was written by the first side after the second had opened, so seeing it here
        // shows that the callback gets the file's current values and not the second store's old
        // copy.
        EXPECT_EQ(values.boolean(QStringLiteral("one.gone")), true);
        values.set(QStringLiteral("two.number"), 2.5);
        values.remove(QStringLiteral("one.gone"));
        EXPECT_EQ(values.number(QStringLiteral("two.number")), 2.5) << "a change reads its own writes";
        EXPECT_FALSE(values.boolean(QStringLiteral("one.gone")).has_value());
    }));
    EXPECT_EQ(onDisk(QStringLiteral("one.text")), QStringLiteral("from one"));
    EXPECT_EQ(onDisk(QStringLiteral("two.number")), 2.5);
    EXPECT_FALSE(onDisk(QStringLiteral("one.gone")).isValid());
    EXPECT_EQ(one.read().number(QStringLiteral("two.number")), 2.5);
}

TEST_F(SharedDefaultsTest, TypedReadsTakeOnlyTheirTypeAndFiniteNumbers)
{
    first.set(QStringLiteral("integer"), 7);
    first.set(QStringLiteral("real"), 1.25);
    first.set(QStringLiteral("nan"), std::numeric_limits<double>::quiet_NaN());
    first.set(QStringLiteral("infinite"), std::numeric_limits<double>::infinity());
    first.set(QStringLiteral("text"), QStringLiteral("7"));
    first.set(QStringLiteral("flag"), true);
    first.set(QStringLiteral("bytes"), QByteArray("{}"));

    // Reading through the second store makes the values pass through the file, so their types must
    // survive encoding as well.
    const SharedDefaults::Values values = SharedDefaults(second).read();
    EXPECT_EQ(values.number(QStringLiteral("integer")), 7.0);
    EXPECT_EQ(values.number(QStringLiteral("real")), 1.25);
    // Nothing is converted: the text 7 is no number and neither is the flag, although a QVariant
    // could turn both into one. The key is printed on failure because the loop shares one line.
    for (const char* key : {"nan", "infinite", "text", "flag", "bytes", "absent"})
        EXPECT_FALSE(values.number(QString::fromLatin1(key)).has_value()) << key;
    EXPECT_FALSE(values.string(QStringLiteral("integer")).has_value());
    EXPECT_FALSE(values.boolean(QStringLiteral("integer")).has_value());
    EXPECT_FALSE(values.data(QStringLiteral("text")).has_value());
    EXPECT_EQ(values.data(QStringLiteral("bytes")), QByteArray("{}"));
}

TEST_F(SharedDefaultsTest, CompareAndRemoveLeavesAValueWrittenSinceTheRead)
{
    const SharedDefaults reader(first);
    const SharedDefaults writer(second);
    const QString key = QStringLiteral("slot");
    writer.change([&](SharedDefaults::Values& values) { values.set(key, QByteArray("old")); });
    const auto read = reader.read().data(key);
    ASSERT_EQ(read, QByteArray("old"));

    writer.change([&](SharedDefaults::Values& values) { values.set(key, QByteArray("new")); });
    // The caller expects old but the suite now holds new, so the value stays. Without this
    // comparison a reader that has finished with one value would delete a newer one it has not
    // seen.
    EXPECT_EQ(reader.removeIfEqual(key, *read), SharedDefaults::Removal::keptOther);
    EXPECT_EQ(onDisk(key), QByteArray("new"));
    EXPECT_EQ(reader.removeIfEqual(key, QByteArray("new")), SharedDefaults::Removal::removed);
    EXPECT_FALSE(onDisk(key).isValid());
}

TEST_F(SharedDefaultsTest, AChangeThatCannotTakeTheLockOrWriteChangesNothing)
{
    const SharedDefaults shared(first, 50ms);
    ASSERT_TRUE(shared.change([](SharedDefaults::Values& values) { values.set(QStringLiteral("kept"), 1); }));

    // A second QLockFile object on the same path is refused even within one process, so this
    // stands in for another process holding the suite.
    QLockFile other(shared.lockFilePath());
    ASSERT_TRUE(other.tryLock(0));
    bool edited = false;
    EXPECT_FALSE(shared.change([&](SharedDefaults::Values& values) {
        edited = true;
        values.set(QStringLiteral("kept"), 2);
    }));
    EXPECT_FALSE(edited) << "nothing is read or written without the lock";
    // The answer is failed and not keptOther: without the lock no comparison took place, so
    // nothing can be said about the stored value.
    EXPECT_EQ(shared.removeIfEqual(QStringLiteral("kept"), {}), SharedDefaults::Removal::failed);
    other.unlock();
    EXPECT_EQ(onDisk(QStringLiteral("kept")), 1);

    // A folder where the suite's file belongs: the write fails, and the store's memory does
    // not pretend otherwise.
    ASSERT_TRUE(QFile::remove(suitePath()));
    // The file had to be removed first, since mkpath cannot make a folder where a file stands.
    ASSERT_TRUE(QDir().mkpath(suitePath()));
    EXPECT_FALSE(shared.change([](SharedDefaults::Values& values) { values.set(QStringLiteral("lost"), 3); }));
    EXPECT_FALSE(first.object(QStringLiteral("lost")).isValid());
    EXPECT_TRUE(QFileInfo(suitePath()).isDir());
}

TEST_F(SharedDefaultsTest, TwoProcessesWritingAtOnceLoseNoKey)
{
    constexpr int kCount = 100;
    QProcess other;
    // The arguments are the folder, suite, key prefix and count, in the order the writer program
    // reads them.
    other.start(QStringLiteral(SHARED_DEFAULTS_WRITER),
                {folder(), kSuite, QStringLiteral("other."), QString::number(kCount)});
    ASSERT_TRUE(other.waitForStarted(30000));
    ASSERT_TRUE(other.waitForReadyRead(30000)) << other.readAllStandardError().toStdString();
    // The writer prints this once its suite is open and then blocks on its input. Waiting for it
    // keeps process start-up out of the race, so that the two loops overlap.
    ASSERT_EQ(other.readLine().trimmed(), "ready");

    const SharedDefaults mine(first);
    other.write("go\n");
    ASSERT_TRUE(other.waitForBytesWritten(30000));
    for (int i = 0; i < kCount; ++i) {
        // One change per key gives 100 separate rounds of lock, read and write on this side, and
        // as many on the other. If a round wrote back an outdated copy, the other side's latest
        // keys would vanish.
        ASSERT_TRUE(mine.change([&](SharedDefaults::Values& values) {
            values.set(QStringLiteral("mine.") + QString::number(i), i);
        }));
    }
    ASSERT_TRUE(other.waitForFinished(60000));
    EXPECT_EQ(other.readAllStandardOutput().trimmed(), "done") << other.readAllStandardError().toStdString();

    const UserDefaults after(kSuite, folder());
    int lost = 0;
    for (int i = 0; i < kCount; ++i) {
        for (const QString& prefix : {QStringLiteral("mine."), QStringLiteral("other.")}) {
            // A missing key gives an invalid QVariant, which differs from 0, so a lost key of
            // index 0 is counted too. Converting to an integer first would hide it.
            if (after.object(prefix + QString::number(i)) != QVariant(qint64(i)))
                ++lost;
        }
    }
    EXPECT_EQ(lost, 0);
}
