// The version of the index the store stands on, as its writer replaces it and as another
// program does.
#include "core/library/LibraryIndexFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>

using namespace kestrelink;
using namespace std::chrono_literals;

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Another version put at `path` the way editors and the store's writer do: written beside it,
// then renamed over it.
void replaceByRename(const QString& path, const QByteArray& bytes)
{
    const QString temporary = path + QStringLiteral(".new");
    writeFile(temporary, bytes);
    ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()), 0);
}

} // namespace

TEST(IndexOnDiskTest, TheWritersOwnReplaceIsNoChangeAndNobodyWaitsForIt)
{
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("library.json"));
    writeFile(path, R"({"entries":[]})");
    LibraryIndexOnDisk disk(path);
    const auto first = LibraryIndexFile::open(path);
    ASSERT_TRUE(first) << first.error().toStdString();
    disk.readAgain(*first);
    ASSERT_FALSE(disk.isChangedOnDisk());

    // Outlives the replace: a question that does wait for it ends once the replace lets go.
    std::future<bool> asked;
    const auto replaced = disk.replace(disk.generation(), [&](const std::shared_ptr<const LibraryIndexFile>& current)
                                           -> std::expected<std::shared_ptr<const LibraryIndexFile>, IndexWriteFailure> {
        EXPECT_EQ(current, *first);
        replaceByRename(path, R"({"entries":[{}]})");
        // The path holds the new version before the replace ends. Whoever asks meanwhile (the
        // interface thread, when a change is noticed) hears at once that it is no change.
        asked = std::async(std::launch::async, [&] { return disk.isChangedOnDisk(); });
        if (asked.wait_for(10s) != std::future_status::ready)
            return std::unexpected(IndexWriteFailure{QStringLiteral("the question waited for the write")});
        EXPECT_FALSE(asked.get());
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        auto file = LibraryIndexFile::adopt(descriptor, path);
        if (!file)
            return std::unexpected(IndexWriteFailure{file.error()});
        return *file;
    });
    ASSERT_TRUE(replaced) << replaced.error().message.toStdString();
    EXPECT_EQ(disk.current(), *replaced);
    EXPECT_FALSE(disk.isChangedOnDisk()) << "the version written is the one the store stands on";

    replaceByRename(path, R"({"entries":[{},{}]})");
    EXPECT_TRUE(disk.isChangedOnDisk()) << "another program's version is a change";

    // A write laid out before the store read the index again is refused, and changes nothing.
    const quint64 before = disk.generation();
    disk.readAgain(*replaced);
    bool ran = false;
    const auto stale = disk.replace(before, [&](const std::shared_ptr<const LibraryIndexFile>&)
                                        -> std::expected<std::shared_ptr<const LibraryIndexFile>, IndexWriteFailure> {
        ran = true;
        return *first;
    });
    ASSERT_FALSE(stale);
    EXPECT_TRUE(stale.error().changedOnDisk);
    EXPECT_FALSE(ran);
    EXPECT_EQ(disk.current(), *replaced);
}
