#include "app/capture/DictationRecorder.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using kestrelink::DictationRecorder;

namespace {

void touch(const QString& path, const QDateTime& modified)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("audio");
    // Written out first, or closing the file would stamp it with the current time.
    ASSERT_TRUE(file.flush());
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

TEST(StaleRecordings, OnlyDayOldDictationTakesAreDeleted)
{
    QTemporaryDir dir;
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime old = now.addSecs(-25 * 3600);
    const QDateTime recent = now.addSecs(-23 * 3600);
    touch(dir.filePath(QStringLiteral("dictation-A.m4a")), old);
    touch(dir.filePath(QStringLiteral("dictation-B.m4a")), recent);
    touch(dir.filePath(QStringLiteral("dictation-C.m4a")), now.addSecs(-86'400));
    touch(dir.filePath(QStringLiteral("notes.m4a")), old);
    touch(dir.filePath(QStringLiteral("dictation-A.wav")), old);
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
    EXPECT_FALSE(QDir(dir.filePath(QStringLiteral("absent"))).exists());
}

TEST(StaleRecordings, TemporaryFilesAreNamedAndPrivate)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("nested/KestrelinkDictation"));
    auto first = DictationRecorder::makeTemporaryRecordingURL(folder);
    auto second = DictationRecorder::makeTemporaryRecordingURL(folder);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    const QRegularExpression name(QStringLiteral(
        "/dictation-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.m4a$"));
    EXPECT_TRUE(name.match(*first).hasMatch()) << first->toStdString();
    EXPECT_TRUE(first->startsWith(folder + QLatin1Char('/')));
    EXPECT_EQ(QFile::permissions(folder) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
              QFileDevice::Permissions{});

    // A file where the folder should be: the folder cannot be made.
    touch(dir.filePath(QStringLiteral("blocked")), QDateTime::currentDateTime());
    auto blocked = DictationRecorder::makeTemporaryRecordingURL(dir.filePath(QStringLiteral("blocked/sub")));
    ASSERT_FALSE(blocked);
    EXPECT_FALSE(blocked.error().isEmpty());
}

TEST(StaleRecordings, StopAndCancelWhenIdleChangeNothing)
{
    DictationRecorder recorder;
    EXPECT_EQ(recorder.stop(), std::nullopt);
    recorder.cancel();
    EXPECT_FALSE(recorder.isRecording());
    EXPECT_FALSE(recorder.startedAt().isValid());
    EXPECT_FALSE(recorder.isStarting());
}
