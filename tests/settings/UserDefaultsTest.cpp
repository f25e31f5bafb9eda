/*
 * Checks the settings store that keeps one suite of typed values in a JSON file. A set changes
 * memory and announces the key at once, while the file follows later, on flush or at the quit of
 * the program. Many tests therefore write through one store and read through a second one, or
 * decode the file directly, to tell what was saved from what is merely in memory. Others place a
 * damaged file, a folder or loose permissions at the suite's path beforehand, because the store
 * reads the file when it opens.
 */
#include "core/settings/UserDefaults.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimeZone>

#include <limits>

#include <sys/stat.h>

using namespace kestrelink;
using namespace kestrelink::test;

// The tests name the suite without a folder, so these paths spell out where the store is expected
// to put it below the configuration folder.
class UserDefaultsTest : public XdgTest {
protected:
    QString directory() const { return QDir(xdg.configHome()).filePath(QStringLiteral("kestrelink")); }
    QString suiteFile() const { return QDir(directory()).filePath(QStringLiteral("suite.json")); }
    // What the file holds now, read past every store.
    QVariantMap onDisk() const
    {
        QFile file(suiteFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // A missing file and one that cannot be decoded both give an empty map, so callers compare
        // the content they expect instead of relying on emptiness.
        return UserDefaults::decodeFile(file.readAll()).value_or(QVariantMap());
    }
};

mode_t modeOf(const QString& path)
{
    struct stat info {};
    // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
    // sticky. A failed stat gives a value that equals none of the modes compared here.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

TEST_F(UserDefaultsTest, EveryStoredTypeSurvivesARestartWithItsType)
{
    // The dot in app.one is part of the key; it must come back as one entry and not as a nested
    // path.
    const QVariantMap nested{{QStringLiteral("app.one"), QStringLiteral("email")},
                             {QStringLiteral("n"), 3}};
    {
        // The inner scope ends this store before the next one opens, so the values checked below
        // have to come from the file.
        UserDefaults defaults(QStringLiteral("suite"));
        defaults.set(QStringLiteral("bool"), true);
        // The largest 32-bit unsigned value does not fit a signed 32-bit integer and would turn
        // into -1 there. It comes back as a signed 64-bit integer, the type that whole numbers
        // have after a restart.
        defaults.set(QStringLiteral("uint32"), quint32(4294967295u));
        defaults.set(QStringLiteral("negative"), -1);
        defaults.set(QStringLiteral("double"), 2.5);
        defaults.set(QStringLiteral("string"), QStringLiteral("Grüße"));
        // The length is given because the first byte is zero and would otherwise end the text.
        // Neither that byte nor 0xff may be lost or altered on the way through JSON.
        defaults.set(QStringLiteral("data"), QByteArray("\x00\xff[]", 4));
        defaults.set(QStringLiteral("array"), QVariantList{QStringLiteral("a"), 1});
        defaults.set(QStringLiteral("dict"), nested);
    }
    UserDefaults reopened(QStringLiteral("suite"));
    EXPECT_FALSE(reopened.wasUnreadable());
    EXPECT_EQ(reopened.object(QStringLiteral("bool")).metaType().id(), QMetaType::Bool);
    EXPECT_EQ(reopened.object(QStringLiteral("uint32")).toLongLong(), 4294967295LL);
    EXPECT_EQ(reopened.object(QStringLiteral("uint32")).metaType().id(), QMetaType::LongLong);
    EXPECT_EQ(reopened.object(QStringLiteral("negative")).toLongLong(), -1);
    EXPECT_EQ(reopened.object(QStringLiteral("double")).metaType().id(), QMetaType::Double);
    EXPECT_EQ(reopened.string(QStringLiteral("string")), QStringLiteral("Grüße"));
    EXPECT_EQ(reopened.data(QStringLiteral("data")), QByteArray("\x00\xff[]", 4));
    const QVariantList array = reopened.object(QStringLiteral("array")).toList();
    ASSERT_EQ(array.size(), 2);
    EXPECT_EQ(array[0].metaType().id(), QMetaType::QString);
    EXPECT_EQ(array[1].metaType().id(), QMetaType::LongLong);
    const QVariantMap dict = reopened.object(QStringLiteral("dict")).toMap();
    EXPECT_EQ(dict.value(QStringLiteral("app.one")).metaType().id(), QMetaType::QString);
    EXPECT_EQ(dict.value(QStringLiteral("n")).metaType().id(), QMetaType::LongLong);
    EXPECT_TRUE(QFile::exists(QDir(directory()).filePath(QStringLiteral("suite.json"))));
}

TEST_F(UserDefaultsTest, TypedReadsRefuseOtherTypes)
{
    UserDefaults defaults(QStringLiteral("suite"));
    defaults.set(QStringLiteral("number"), 1);
    defaults.set(QStringLiteral("text"), QStringLiteral("true"));
    EXPECT_FALSE(defaults.string(QStringLiteral("number")).has_value());
    EXPECT_FALSE(defaults.boolean(QStringLiteral("number")).has_value());
    EXPECT_FALSE(defaults.boolean(QStringLiteral("text")).has_value());
    EXPECT_FALSE(defaults.data(QStringLiteral("text")).has_value());
    EXPECT_FALSE(defaults.string(QStringLiteral("absent")).has_value());
    // A date is not its number of seconds, and a number is not a date.
    defaults.set(QStringLiteral("when"), QDateTime::fromSecsSinceEpoch(978307300, QTimeZone::utc()));
    EXPECT_FALSE(defaults.date(QStringLiteral("number")).has_value());
    EXPECT_FALSE(defaults.string(QStringLiteral("when")).has_value());
    // The lenient reading does not turn a date into a number either: it gives 0, not the 100
    // seconds this date lies after the start of 2001.
    EXPECT_EQ(defaults.integerReading(QStringLiteral("when")), 0);
}

TEST_F(UserDefaultsTest, DatesAreStoredAsSecondsSinceTheReferenceDateAndReadBackAsDates)
{
    // 100.25 s after 2001-01-01 00:00:00 UTC, given in another time zone.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(978307300250, QTimeZone(3600 * 5));
    {
        UserDefaults defaults(QStringLiteral("suite"));
        defaults.set(QStringLiteral("setup.lastSuccessfulPractice"), when);
        // QDateTime compares instants, so this holds whichever time zone the store gives back.
        EXPECT_EQ(defaults.date(QStringLiteral("setup.lastSuccessfulPractice")), when);
        // An invalid date stores nothing.
        defaults.set(QStringLiteral("never"), QDateTime());
        EXPECT_FALSE(defaults.contains(QStringLiteral("never")));
    }
    QFile file(QDir(directory()).filePath(QStringLiteral("suite.json")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject stored = QJsonDocument::fromJson(file.readAll()).object()
                                   .value(QStringLiteral("setup.lastSuccessfulPractice")).toObject();
    // A value is stored as an object with its type under t and its content under v. The reference
    // date is 978307200 seconds after the Unix epoch, so 978307300.25 leaves 100.25, with the
    // fraction kept.
    EXPECT_EQ(stored.value(QStringLiteral("t")).toString(), QStringLiteral("date"));
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("v")).toDouble(), 100.25);

    UserDefaults reopened(QStringLiteral("suite"));
    const auto read = reopened.date(QStringLiteral("setup.lastSuccessfulPractice"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, when);
    // The file holds an instant without a zone, so the five-hour offset used when writing is gone
    // and the date reads as UTC.
    EXPECT_EQ(read->offsetFromUtc(), 0);
}

TEST_F(UserDefaultsTest, LenientReadings)
{
    // The two lenient readings are listed separately because neither follows from the other: YES
    // is true but counts as 0, while the text -3 is false but counts as -3.
    struct Case {
        QVariant value;
        bool boolean;
        qint64 integer;
    };
    // Numbers are true unless zero, and 2.9 is cut to 2 rather than rounded. Text gives the
    // integer it starts with, so 42abc is 42, and leading space is skipped. Infinity is true,
    // being nonzero, but has no integer and gives 0, as does a list.
    const Case cases[] = {
        {true, true, 1},
        {false, false, 0},
        {7, true, 7},
        {0, false, 0},
        {2.9, true, 2},
        {QStringLiteral("YES"), true, 0},
        {QStringLiteral("true"), true, 0},
        {QStringLiteral("no"), false, 0},
        {QStringLiteral("42abc"), true, 42},
        {QStringLiteral(" -3"), false, -3},
        {QVariantList{1}, false, 0},
        {std::numeric_limits<double>::infinity(), true, 0},
    };
    UserDefaults defaults(QStringLiteral("suite"));
    for (const Case& c : cases) {
        // The same key is reused, so each case also replaces a value that may have had another
        // type.
        defaults.set(QStringLiteral("k"), c.value);
        EXPECT_EQ(defaults.boolReading(QStringLiteral("k")), c.boolean) << c.value.toString().toStdString();
        EXPECT_EQ(defaults.integerReading(QStringLiteral("k")), c.integer) << c.value.toString().toStdString();
    }
    EXPECT_FALSE(defaults.boolReading(QStringLiteral("absent")));
    EXPECT_EQ(defaults.integerReading(QStringLiteral("absent")), 0);
}

TEST_F(UserDefaultsTest, UnreadableFileIsMovedAsideBeforeTheFirstWriteNeverOverwritten)
{
    QDir().mkpath(directory());
    const QString path = QDir(directory()).filePath(QStringLiteral("suite.json"));
    const QByteArray garbage("{ this is not json");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    UserDefaults defaults(QStringLiteral("suite"));
    // An undecodable file opens as an empty suite, and this flag is what sets it apart from a
    // suite that really is empty.
    EXPECT_TRUE(defaults.wasUnreadable());
    EXPECT_FALSE(defaults.contains(QStringLiteral("anything")));
    // Reading alone changes nothing on disk.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), garbage);
    }
    defaults.set(QStringLiteral("k"), QStringLiteral("v"));
    defaults.set(QStringLiteral("k2"), QStringLiteral("v2"));
    ASSERT_TRUE(defaults.flush());
    // The name of the file moved aside ends in a part that varies, hence the pattern. Exactly one
    // match means that two changes did not move the suite twice, which would have set aside the
    // new, good file as well.
    const QStringList aside = QDir(directory()).entryList({QStringLiteral("suite.json.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile moved(QDir(directory()).filePath(aside.first()));
    ASSERT_TRUE(moved.open(QIODevice::ReadOnly));
    EXPECT_EQ(moved.readAll(), garbage);
    UserDefaults reopened(QStringLiteral("suite"));
    EXPECT_EQ(reopened.string(QStringLiteral("k")), QStringLiteral("v"));
}

TEST_F(UserDefaultsTest, OneBadValueCostsOnlyThatValue)
{
    QDir().mkpath(directory());
    QFile file(QDir(directory()).filePath(QStringLiteral("suite.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The entries cover different refusals: an int whose content is a JSON number, an unknown
    // type, a date given as text and a date too far away for QDateTime. The negative date is
    // valid: -86400 seconds is one day before 2001-01-01, so it reads as 2000-12-31.
    file.write(R"({"good":{"t":"string","v":"x"},"bad":{"t":"int","v":12},"odd":{"t":"alien","v":1},)"
               R"("day":{"t":"date","v":-86400},"text":{"t":"date","v":"yesterday"},"far":{"t":"date","v":1e300}})");
    file.close();
    UserDefaults defaults(QStringLiteral("suite"));
    // The flag concerns the file as a whole. Its JSON is sound here, so the refused entries merely
    // count as absent and the good ones stay readable.
    EXPECT_FALSE(defaults.wasUnreadable());
    EXPECT_EQ(defaults.string(QStringLiteral("good")), QStringLiteral("x"));
    EXPECT_FALSE(defaults.contains(QStringLiteral("bad")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("odd")));
    EXPECT_EQ(defaults.date(QStringLiteral("day")),
              QDateTime(QDate(2000, 12, 31), QTime(0, 0), QTimeZone::utc()));
    EXPECT_FALSE(defaults.contains(QStringLiteral("text")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("far")));
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheValueInMemoryAndLosesNothingOnDisk)
{
    // The suite file's place is taken by a folder: no write can land.
    QDir().mkpath(suiteFile());
    UserDefaults defaults(QStringLiteral("suite"));
    defaults.set(QStringLiteral("k"), 5);
    // The result of flush is how a caller learns of the failure, since the value itself still
    // reads back normally.
    EXPECT_FALSE(defaults.flush());
    EXPECT_EQ(defaults.integerReading(QStringLiteral("k")), 5);
    EXPECT_TRUE(QFileInfo(suiteFile()).isDir());

    // The value stays pending: the next write that can land brings it.
    ASSERT_TRUE(QDir(suiteFile()).removeRecursively());
    EXPECT_TRUE(defaults.flush());
    // The fixture decodes the file itself here, because the store would answer 5 from memory even
    // if nothing had been written.
    EXPECT_EQ(onDisk().value(QStringLiteral("k")), QVariant(qint64(5)));
}

// A change is in memory and announced at once; the file follows shortly after on its own, one
// write for a burst of changes, without anyone waiting for it.
TEST_F(UserDefaultsTest, ChangesReachTheFileShortlyAfterWithoutWaitingForIt)
{
    UserDefaults defaults(QStringLiteral("suite"));
    QStringList announced;
    // Without a receiver object the function is called directly by the code that emits the signal,
    // so the list is complete as soon as the changes return.
    QObject::connect(&defaults, &UserDefaults::changed, [&](const QString& key) { announced.append(key); });
    for (int i = 0; i < 50; ++i)
        defaults.set(QStringLiteral("typed"), QStringLiteral("x").repeated(i + 1));
    // An invalid QVariant in apply removes its key. Both keys are announced, which with the 50
    // changes before makes 52: announcements are not merged, although writes are.
    defaults.apply({{QStringLiteral("a"), 1}, {QStringLiteral("typed"), QVariant()}});
    EXPECT_EQ(announced.size(), 52);
    EXPECT_EQ(defaults.integerReading(QStringLiteral("a")), 1);
    EXPECT_FALSE(defaults.contains(QStringLiteral("typed")));
    EXPECT_FALSE(QFileInfo::exists(suiteFile())) << "nothing is written while the changes come";

    // Comparing the whole map also shows that typed, set fifty times and then removed, left no
    // entry behind.
    ASSERT_TRUE(waitUntil([&] { return onDisk() == QVariantMap{{QStringLiteral("a"), qint64(1)}}; }, 10s))
        << "the file never caught up";
    // Another store opening the file reads what this one set a moment ago.
    defaults.set(QStringLiteral("b"), true);
    EXPECT_EQ(UserDefaults(QStringLiteral("suite")).boolean(QStringLiteral("b")), true);
}

// The settings are the user's own: the folder is private, the file too, also where an older
// build left them readable by everyone.
TEST_F(UserDefaultsTest, FolderAndFileArePrivateToTheUser)
{
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "left open by an older build" : "made now");
        // Starting from no folder keeps the private modes made in the first round from satisfying
        // the second.
        QDir(directory()).removeRecursively();
        if (older) {
            ASSERT_TRUE(QDir().mkpath(directory()));
            QFile file(suiteFile());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // The content is a valid suite, so that tightening the permissions can also be checked
            // for keeping what was stored.
            file.write(UserDefaults::encodeFile({{QStringLiteral("old"), true}}));
            file.close();
            // The modes are set explicitly because those given at creation depend on the umask of
            // whoever runs the test.
            ASSERT_EQ(::chmod(QFile::encodeName(directory()).constData(), 0755), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(suiteFile()).constData(), 0644), 0);
        }
        UserDefaults defaults(QStringLiteral("suite"));
        defaults.set(QStringLiteral("k"), 1);
        // The modes can be checked only after this: without the flush the new file might not have
        // been written yet.
        ASSERT_TRUE(defaults.flush());
        EXPECT_EQ(modeOf(directory()), mode_t(0700));
        EXPECT_EQ(modeOf(suiteFile()), mode_t(0600));
        // In the round without an older file the key is absent, and an absent key gives an invalid
        // QVariant on both sides.
        EXPECT_EQ(onDisk().value(QStringLiteral("old")), older ? QVariant(true) : QVariant());
    }
}

// The application's store is never destroyed: what it holds reaches the file at the quit,
// also what is set while the program ends, before the store's own handler of the quit runs.
TEST_F(UserDefaultsTest, NothingSetIsLostOnANormalQuit)
{
    constexpr int kCount = 200;
    QProcess program;
    // The quit has to happen in a program of its own, since the test's process must live on to
    // look at the file afterwards.
    program.start(QStringLiteral(DEFAULTS_QUIT_WRITER), {directory(), QStringLiteral("suite"), QString::number(kCount)});
    ASSERT_TRUE(program.waitForFinished(60000));
    // This comes before the exit code because that code means nothing after a crash.
    ASSERT_EQ(program.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();

    // Opened once the program has ended, this store can know nothing but what reached the file.
    const UserDefaults after(QStringLiteral("suite"));
    EXPECT_EQ(after.boolean(QStringLiteral("started")), true);
    int lost = 0;
    // An absent key is an invalid QVariant and not 0, so losing key0 counts like losing another.
    for (int i = 0; i < kCount; ++i)
        lost += after.object(QStringLiteral("key%1").arg(i)) == QVariant(qint64(i)) ? 0 : 1;
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(after.boolean(QStringLiteral("atQuit")), true) << "set by the quit's own handler";
}
