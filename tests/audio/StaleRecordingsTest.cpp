/*
 * Checks, on real files and folders, where dictation takes are kept, that their folder is closed
 * to other users, and which old takes a sweep deletes. The sweep tests give files a chosen age
 * with touch, run the sweep directly or on the global thread pool, and look at what is left. The
 * folder tests compare permission bits read by modeOf. The umask and XDG_RUNTIME_DIR belong to the
 * whole process, so a test that changes one puts the old value back.
 */
#include "app/capture/DictationRecorder.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

using kestrelink::DictationRecorder;

namespace {

// A failed ASSERT in here leaves only this helper; the calling test goes on.
void touch(const QString& path, const QDateTime& modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("audio");
    // Written out first, or closing the file would stamp it with the current time.
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// Uses lstat, so a link is described itself and not the folder it points to. The failure value has
// bits outside 07777 and so never equals a real mode.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// Sets or clears XDG_RUNTIME_DIR for its lifetime.
class RuntimeDir {
public:
    explicit RuntimeDir(const std::optional<QString>& value)
    {
        // Saved only if it was set, so that the destructor can tell a variable that was empty from
        // one that was missing.
        if (qEnvironmentVariableIsSet("XDG_RUNTIME_DIR"))
            m_saved = qgetenv("XDG_RUNTIME_DIR");
        // A null QString inside the optional still counts as a value: it sets the variable to an
        // empty text, and only std::nullopt removes it.
        if (value)
            qputenv("XDG_RUNTIME_DIR", value->toLocal8Bit());
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }
    ~RuntimeDir()
    {
        if (m_saved)
            qputenv("XDG_RUNTIME_DIR", *m_saved);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

private:
    std::optional<QByteArray> m_saved;
};

} // namespace

TEST(StaleRecordings, OnlyDayOldDictationTakesAreDeleted)
{
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    // One hour to either side of the limit of a day; dictation-C, at exactly 86,400 seconds, is
    // deleted as well. The sweep is given the same now, so the time the test takes cannot shift
    // that edge.
    const QDateTime old = now.addSecs(-25 * 3600);
    const QDateTime recent = now.addSecs(-23 * 3600);
    touch(dir.filePath(QStringLiteral("dictation-A.m4a")), old);
    touch(dir.filePath(QStringLiteral("dictation-B.m4a")), recent);
    touch(dir.filePath(QStringLiteral("dictation-C.m4a")), now.addSecs(-86'400));
    touch(dir.filePath(QStringLiteral("notes.m4a")), old);
    touch(dir.filePath(QStringLiteral("dictation-A.wav")), old);
    // Old enough, but the match is case-sensitive, so it stays, as do the other ending and the
    // name without "dictation-".
    touch(dir.filePath(QStringLiteral("dictation-D.M4A")), old);

    DictationRecorder::removeStaleRecordings(dir.path(), now);

    QStringList left = QDir(dir.path()).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, (QStringList{QStringLiteral("dictation-A.wav"), QStringLiteral("dictation-B.m4a"),
                                 QStringLiteral("dictation-D.M4A"), QStringLiteral("notes.m4a")}));
}

TEST(StaleRecordings, MissingFolderIsQuietlyIgnored)
{
    QTemporaryDir dir;
    DictationRecorder::removeStaleRecordings(dir.filePath(QStringLiteral("absent")),
                                             QDateTime::currentDateTime());
    // The sweep must not create the folder it was asked to clean.
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("absent"))).exists());
}

TEST(StaleRecordings, TemporaryFilesAreNamedAndPrivate)
{
    QTemporaryDir dir;
    // Under this mask a folder made with default permissions would get 0755, so the 0700 below can
    // only come from the recorder. The old mask is restored before the first ASSERT, which could
    // leave the test early.
    const mode_t previousMask = ::umask(022);
    const QString folder = dir.filePath(QStringLiteral("nested/KestrelinkDictation"));
    auto first = DictationRecorder::makeTemporaryRecordingURL(folder);
    // The second call finds the folder already there and must accept it, yet give a different
    // name.
    auto second = DictationRecorder::makeTemporaryRecordingURL(folder);
    ::umask(previousMask);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    const QRegularExpression name(QStringLiteral(
        "/dictation-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"));
    EXPECT_TRUE(name.match(*first).hasMatch()) << first->toStdString();
    EXPECT_TRUE(first->startsWith(folder + QLatin1Char('/')));
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(dir.filePath(QStringLiteral("nested"))), 0700) << "folders made on the way too";

    // A file where the folder should be: the folder cannot be made.
    touch(dir.filePath(QStringLiteral("blocked")), QDateTime::currentDateTime());
    auto blocked = DictationRecorder::makeTemporaryRecordingURL(dir.filePath(QStringLiteral("blocked/sub")));
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().isEmpty());
}

TEST(StaleRecordings, TemporaryFolderIsTheUsersOwn)
{
    kestrelink::test::TempXdg xdg;
    const QString cacheFolder = QDir(xdg.cacheHome()).filePath(QStringLiteral("kestrelink/KestrelinkDictation"));
    const struct {
        const char* name;
        std::optional<QString> runtimeDir;
        QString expected;
    } cases[] = {
        {"runtime folder set", QStringLiteral("/run/user/1000"), QStringLiteral("/run/user/1000/KestrelinkDictation")},
        {"no runtime folder", std::nullopt, cacheFolder},
        {"empty runtime folder", QString(), cacheFolder},
        {"relative runtime folder", QStringLiteral("run/user"), cacheFolder},
    };
    for (const auto& testCase : cases) {
        // Lives for one round, so each case starts from the variable's original state.
        const RuntimeDir runtime(testCase.runtimeDir);
        EXPECT_EQ(DictationRecorder::temporaryFolder(), testCase.expected) << testCase.name;
    }
}

TEST(StaleRecordings, FolderOthersCouldReachIsRefused)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target"));
    ASSERT_TRUE(QDir().mkpath(target));
    // The link's target is private, so that case can only be refused for being a link.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0700), 0);

    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
    };
    // Returns a maker of folders with the given mode. The chmod is needed because mkpath creates
    // folders under the process's umask.
    auto mode = [](mode_t m) {
        return [m](const QString& path) {
            ASSERT_TRUE(QDir().mkpath(path));
            ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), m), 0);
        };
    };
    std::vector<Case> cases = {
        {"link to a private folder", [&](const QString& path) { ASSERT_TRUE(QFile::link(target, path)); }},
        {"readable by everyone", mode(0755)},
        {"open to the group", mode(0770)},
        {"a file", [](const QString& path) { touch(path, QDateTime::currentDateTime()); }},
    };
    // Only the superuser can give a folder away; CI runs as root.
    if (::geteuid() == 0) {
        // The mode is 0700 as it should be, which leaves the owner as the only reason to refuse.
        cases.push_back({"another account's", [&](const QString& path) {
                             mode(0700)(path);
                             ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
                         }});
    }
    for (const Case& testCase : cases) {
        // The name of the case doubles as the folder's name, which keeps the cases apart.
        const QString folder = dir.filePath(QString::fromUtf8(testCase.name));
        testCase.make(folder);
        const mode_t before = modeOf(folder);
        const auto made = DictationRecorder::makeTemporaryRecordingURL(folder);
        ASSERT_FALSE(made) << testCase.name;
        EXPECT_TRUE(made.error().contains(folder)) << made.error().toStdString();
        EXPECT_EQ(modeOf(folder), before) << testCase.name << ": left as it was";
    }
    // Nothing was written through the link into the private folder.
    EXPECT_TRUE(QDir(target).isEmpty());
}

TEST(StaleRecordings, BackgroundSweepClearsTheTemporaryFolder)
{
    QTemporaryDir runtimeDir;
    // Set before the folder is looked up and kept until the sweep is done, since the background
    // sweep is given no path and has to find the folder itself.
    const RuntimeDir runtime(runtimeDir.path());
    const QString folder = DictationRecorder::temporaryFolder();
    // Called for the folder it makes; touch could not create its files without it.
    ASSERT_TRUE(DictationRecorder::makeTemporaryRecordingURL(folder));
    const QString stale = QDir(folder).filePath(QStringLiteral("dictation-A.m4a"));
    const QString recent = QDir(folder).filePath(QStringLiteral("dictation-B.m4a"));
    touch(stale, QDateTime::currentDateTime().addDays(-2));
    touch(recent, QDateTime::currentDateTime());

    DictationRecorder::removeStaleRecordingsInBackground();
    // The sweep runs on the global pool, so the files may be checked only after the pool is idle;
    // a timeout returns false and ends the test.
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(recent));
}

TEST(StaleRecordings, StopAndCancelWhenIdleChangeNothing)
{
    DictationRecorder recorder;
    // Without a take there is no path at all, not an empty one.
    EXPECT_EQ(recorder.stop(), std::nullopt);
    recorder.cancel();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.startedAt().isValid());
    EXPECT_FALSE(recorder.isStarting());
}
