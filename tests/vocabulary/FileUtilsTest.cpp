#include "core/common/FileUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace kestrelink;

namespace {

void writeFile(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

} // namespace

TEST(RemoveItemIgnoringErrorsTest, RemovesFilesAndFoldersAndSwallowsFailures)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString file = root.filePath(QStringLiteral("shot.png"));
    writeFile(file);
    removeItemIgnoringErrors(file);
    EXPECT_FALSE(QFile::exists(file));

    const QString folder = root.filePath(QStringLiteral("take"));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    writeFile(folder + QStringLiteral("/inner/a.m4a"));
    removeItemIgnoringErrors(folder);
    EXPECT_FALSE(QFileInfo::exists(folder));

    // A link to a folder goes; the folder it points at and its contents stay.
    const QString kept = root.filePath(QStringLiteral("kept"));
    ASSERT_TRUE(QDir().mkpath(kept));
    writeFile(kept + QStringLiteral("/keep.txt"));
    const QString link = root.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(kept, link));
    removeItemIgnoringErrors(link);
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(kept + QStringLiteral("/keep.txt")));

    // Missing items and empty paths are no error and touch nothing else.
    removeItemIgnoringErrors(root.filePath(QStringLiteral("missing")));
    // An empty path must not be taken for the working folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(kept));
    removeItemIgnoringErrors(QString());
    QDir::setCurrent(previous);
    EXPECT_TRUE(QFile::exists(kept + QStringLiteral("/keep.txt")));
}
