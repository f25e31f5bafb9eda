/*
 * Checks what the store does when its index lists an id more than once. Each row empties the
 * library folder, writes an index and the files beside it by hand, and then opens a store on that
 * folder. The store has to list the first copy of each id, write the index back without the later
 * ones, and add those to a JSON list beside it. The first test varies what the duplicates file
 * holds; the second varies the next file name, used when the first is no list.
 */
#include "core/library/LibraryStore.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

// Paths start from the store's own default directory, so the files written by hand are the ones
// the store opens.
class LibraryDuplicatesTest : public test::XdgTest {
protected:
    QString dir() const { return LibraryStore::defaultDirectory(); }
    QString path(const QString& name) const { return QDir(dir()).filePath(name); }
};

// The mask keeps the permission bits and drops the file type. A failed `stat` gives -1, which is
// unequal to the expected 0600, so a missing file fails the check.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(-1);
}

// Text that is not a JSON list gives an empty array. That cannot pass by mistake, as each list
// expected here holds at least one copy.
QJsonArray listIn(const QString& path)
{
    return QJsonDocument::fromJson(test::readAll(path)).array();
}

// An id listed twice, with the duplicates file beside the index in each state a person or a
// crash may leave it: the library opens with each id once and takes changes, the later copies
// are kept, in that file while it is a list and beside it otherwise, and nothing kept before is
// lost or kept twice.
TEST_F(LibraryDuplicatesTest, AnIdListedTwiceIsKeptBesideTheIndexWhateverTheDuplicatesFileHolds)
{
    // This object has no valid id and is no readable entry. It must survive all the same: what the
    // list already holds is kept as it is, not read as entries.
    const QJsonObject keptEarlier{{QStringLiteral("id"), QStringLiteral("kept by an earlier run")}};
    const QString list = QStringLiteral("library.duplicates.json");
    const QString besideIt = QStringLiteral("library.duplicates-2.json");
    enum class Before { none, bytes, listWithTheCopy, folder };
    struct Row {
        const char* name;
        Before before;
        QByteArray bytes;
        bool everyEntryTwice = false;
        QString keptIn;
        // What the file must hold ahead of the copies added by this start.
        QJsonArray keptBefore;
    };
    const std::vector<Row> rows{
        {"no duplicates file", Before::none, {}, false, list, {}},
        {"a list kept earlier", Before::bytes, QJsonDocument(QJsonArray{keptEarlier}).toJson(), false, list, {keptEarlier}},
        {"a list that holds the copy already", Before::listWithTheCopy, {}, false, list, {keptEarlier}},
        {"an empty file", Before::bytes, QByteArray(), false, besideIt, {}},
        {"no JSON", Before::bytes, QByteArrayLiteral("[{\"id\": "), false, besideIt, {}},
        {"a JSON object", Before::bytes, QByteArrayLiteral("{\"entries\": []}"), false, besideIt, {}},
        {"a folder in its place", Before::folder, {}, false, besideIt, {}},
        {"every entry listed twice", Before::none, {}, true, list, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Files left by the row before would change the name the copies go to.
        QDir(dir()).removeRecursively();
        QList<LibraryEntry> entries;
        for (int i = 0; i < 5; ++i)
            entries.append(test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("words %1").arg(i)));
        QJsonArray array;
        for (const LibraryEntry& entry : std::as_const(entries))
            array.append(entry.toJson().value());
        QJsonArray copies;
        // With every entry twice the index has 5 + 5 = 10 objects, and the copies are identical.
        // Otherwise it has 6, the last one repeating the id of the second entry.
        if (row.everyEntryTwice) {
            copies = array;
        } else {
            QJsonObject copy = array[1].toObject();
            // The other title makes the two listings differ, so the checks can tell which one the
            // store kept in the index and which one it put aside.
            copy.insert(QStringLiteral("title"), QStringLiteral("the later copy"));
            copies.append(copy);
        }
        for (const QJsonValue& copy : std::as_const(copies))
            array.append(copy);
        ASSERT_TRUE(test::writeAll(path(QStringLiteral("library.json")), QJsonDocument(array).toJson(QJsonDocument::Compact)));

        const QString duplicates = path(list);
        switch (row.before) {
        case Before::none: break;
        case Before::bytes: ASSERT_TRUE(test::writeAll(duplicates, row.bytes)); break;
        case Before::listWithTheCopy:
            // The copy is in the list from the start, as after a run that stopped between keeping
            // it and writing the index. The list must stay at two objects and not grow to three.
            ASSERT_TRUE(test::writeAll(duplicates, QJsonDocument(QJsonArray{keptEarlier, copies[0]}).toJson()));
            break;
        // A folder under that name can be neither read nor replaced like a file, so the copies
        // need another name.
        case Before::folder: ASSERT_TRUE(QDir().mkpath(duplicates)); break;
        }

        LibraryStore store(dir());
        // An unusable duplicates file is no storage error: the store has another place for the
        // copies and stays writable.
        EXPECT_FALSE(store.storageError().has_value()) << store.storageError().value_or(QString()).toStdString();
        QList<QUuid> listed;
        for (const LibraryEntrySummary& summary : store.entries())
            listed.append(summary.id);
        QList<QUuid> expected;
        for (const LibraryEntry& entry : std::as_const(entries))
            expected.append(entry.id);
        EXPECT_EQ(listed, expected) << "each id listed once, the first listing kept";

        // The third entry is changed, not the second with its duplicate, so the kept copy stays
        // comparable below.
        entries[2].title = QStringLiteral("changed after the start");
        EXPECT_TRUE(store.upsert(entries[2])) << "writes go on";
        // The whole index is compared, so it shows both the new title and that the later copies
        // are gone from it.
        EXPECT_EQ(test::entriesInIndex(path(QStringLiteral("library.json"))), entries);

        QJsonArray kept = row.keptBefore;
        // The order counts: what was kept before comes first, then the copies in the order of the
        // index.
        for (const QJsonValue& copy : std::as_const(copies))
            kept.append(copy);
        EXPECT_EQ(listIn(path(row.keptIn)), kept) << "kept in " << row.keptIn.toStdString();
        // Written by the store, unless it held every copy already.
        if (row.before != Before::listWithTheCopy)
            EXPECT_EQ(modeOf(path(row.keptIn)), mode_t(0600));
        if (row.before == Before::bytes && row.keptIn != list)
            EXPECT_EQ(test::readAll(duplicates), row.bytes) << "a file that is not a list stays as it was";
        // While the first file is a list, no second one may appear.
        if (row.keptIn == list)
            EXPECT_FALSE(QFileInfo::exists(path(besideIt)));
    }
}

// Beside a file that is not a list, the copies grow the file an earlier start made there, or go
// to the next free name when that is not a list either.
TEST_F(LibraryDuplicatesTest, CopiesGrowTheFirstListBesideAnUnusableFile)
{
    const QJsonObject keptEarlier{{QStringLiteral("id"), QStringLiteral("kept beside it earlier")}};
    const LibraryEntry entry = test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("words"));
    // The same object is listed twice below, so the one expected in the kept list is equal to the
    // one left in the index.
    const QJsonObject copy = entry.toJson().value();
    struct Row {
        const char* name;
        QByteArray second;
        QString keptIn;
        QJsonArray kept;
    };
    // "null" is valid JSON and still no list, so the second row has to go on to the name with 3.
    const std::vector<Row> rows{
        {"a list", QJsonDocument(QJsonArray{keptEarlier}).toJson(), QStringLiteral("library.duplicates-2.json"),
         QJsonArray{keptEarlier, copy}},
        {"no list either", QByteArrayLiteral("null"), QStringLiteral("library.duplicates-3.json"), QJsonArray{copy}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(dir()).removeRecursively();
        // Written with white space, as a person's editor may leave it.
        ASSERT_TRUE(test::writeAll(path(QStringLiteral("library.json")), QJsonDocument(QJsonArray{copy, copy}).toJson()));
        ASSERT_TRUE(test::writeAll(path(QStringLiteral("library.duplicates.json")), QByteArrayLiteral("not a list")));
        ASSERT_TRUE(test::writeAll(path(QStringLiteral("library.duplicates-2.json")), row.second));

        // No entry is changed in this test: opening the store is enough to move the copy out of
        // the index.
        LibraryStore store(dir());
        // Kept by the writer's thread, before the index is written with the id once.
        ASSERT_TRUE(test::waitUntil([&] { return !store.hasUnwrittenChanges(); }));
        EXPECT_FALSE(store.storageError().has_value());
        EXPECT_EQ(store.entries().size(), 1);
        EXPECT_EQ(test::entriesInIndex(path(QStringLiteral("library.json"))), QList<LibraryEntry>{entry});
        EXPECT_EQ(listIn(path(row.keptIn)), row.kept);
        EXPECT_EQ(test::readAll(path(QStringLiteral("library.duplicates.json"))), QByteArrayLiteral("not a list"));
        // In the second row the file with 2 was passed over, and its bytes must be untouched as
        // well.
        if (row.keptIn != QStringLiteral("library.duplicates-2.json"))
            EXPECT_EQ(test::readAll(path(QStringLiteral("library.duplicates-2.json"))), row.second);
    }
}

} // namespace
} // namespace kestrelink
