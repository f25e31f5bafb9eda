// While another program has "library.json" half written, removed, or a folder in its place, the
// store never takes "cannot be read now" for "gone": a request waits and is answered from the
// file once it reads, a change is kept as member edits and laid on the entry as the file then
// holds it, and the interface thread never looks at the file. And the promises of how a change
// is read: once it settled, one read at a time, checked after it was read, and a search that
// met the changed file runs again.
#include "core/common/UuidText.h"
#include "core/library/EntryListModel.h"
#include "core/library/LibraryEntryWatch.h"
#include "core/library/LibraryIndexWatcher.h"
#include "core/library/LibraryStore.h"
#include "tests/library/IndexReads.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/library/LibraryViewFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

enum class Fault { halfWritten, halfRenamedOver, removed, folder };

const char* nameOf(Fault fault)
{
    switch (fault) {
    case Fault::halfWritten:
        return "half written in place";
    case Fault::halfRenamedOver:
        return "a half file renamed over it";
    case Fault::removed:
        return "removed";
    case Fault::folder:
        return "a folder in its place";
    }
    return "";
}

class UnreadableIndexTest : public test::XdgTest {
protected:
    void SetUp() override
    {
        m_home = qgetenv("HOME");
        qputenv("HOME", xdg.root().toLocal8Bit());
        model = numbered();
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(model).value()));
    }
    void TearDown() override
    {
        LibraryIndexAccess::setObserver({});
        qputenv("HOME", m_home);
    }

    QString dir() const { return LibraryStore::defaultDirectory(); }
    QString index() const { return QDir(dir()).filePath(QStringLiteral("library.json")); }
    QList<LibraryEntry> indexOnDisk() const { return test::entriesInIndex(index()); }

    static QList<LibraryEntry> numbered() { return test::numberedEntries(); }

    // At its start the store counts dictated words in the background, reading entries from the
    // index on a pooled worker; a test that watches the workers' looks at the index begins
    // once that is done, or it takes that worker's looks for the change's.
    static void waitForTheStartsWordCount() { QThreadPool::globalInstance()->waitForDone(); }

    // The model as another program edits it: `edit` on the JSON of the file as it is.
    QByteArray edited(const std::function<void(QJsonArray&)>& edit) const
    {
        QJsonArray array = QJsonDocument::fromJson(test::readAll(index())).array();
        edit(array);
        return QJsonDocument(array).toJson(QJsonDocument::Indented);
    }
    static void retitle(QJsonArray& array, const QUuid& id, const QString& title)
    {
        for (qsizetype i = 0; i < array.size(); ++i) {
            QJsonObject object = array[i].toObject();
            if (QUuid::fromString(object.value(QStringLiteral("id")).toString()) == id) {
                object.insert(QStringLiteral("title"), title);
                array[i] = object;
            }
        }
    }
    static void remove(QJsonArray& array, const QUuid& id)
    {
        for (qsizetype i = array.size() - 1; i >= 0; --i) {
            if (QUuid::fromString(array[i].toObject().value(QStringLiteral("id")).toString()) == id)
                array.removeAt(i);
        }
    }
    // Writes `text` in place, as an editor saving over the file does.
    void writeInPlace(const QByteArray& text)
    {
        QFile file(index());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(text), text.size());
    }
    void renameOver(const QByteArray& text)
    {
        const QString fresh = index() + QStringLiteral(".synced");
        ASSERT_TRUE(test::writeAll(fresh, text));
        ASSERT_TRUE(QFile::remove(index()) || !QFile::exists(index()));
        ASSERT_TRUE(QFile::rename(fresh, index()));
    }
    // Leaves the file unreadable the way `fault` says, and waits until the store says so.
    void breakIndex(LibraryStore& store, Fault fault)
    {
        const QByteArray whole = test::readAll(index());
        switch (fault) {
        case Fault::halfWritten:
            writeInPlace(whole.left(whole.size() / 2));
            break;
        case Fault::halfRenamedOver:
            renameOver(whole.left(whole.size() / 2));
            break;
        case Fault::removed:
            ASSERT_TRUE(QFile::remove(index()));
            break;
        case Fault::folder:
            ASSERT_TRUE(QFile::remove(index()));
            ASSERT_TRUE(QDir().mkpath(index()));
            return;
        }
        ASSERT_TRUE(test::waitUntil([&] { return store.waitsForIndex(); }, 60s)) << "the store noticed";
    }
    // The other program finishes: the whole file, as `text`.
    void finish(Fault fault, const QByteArray& text)
    {
        if (fault == Fault::folder)
            ASSERT_TRUE(QDir(index()).removeRecursively());
        if (fault == Fault::halfRenamedOver)
            renameOver(text);
        else
            writeInPlace(text);
    }
    static bool commit(LibraryStore& store)
    {
        auto landed = std::make_shared<std::optional<bool>>();
        store.commitEdits([landed](bool written) { *landed = written; });
        EXPECT_TRUE(test::waitUntil([&] { return landed->has_value(); }, 60s));
        return landed->value_or(false);
    }

    QList<LibraryEntry> model;
    QByteArray m_home;
};

// A request for an entry not at hand waits while the file cannot be read, neither an entry of
// a version no longer there nor "gone"; once the file reads it is answered from it: the entry
// as the other program left it, or none for the one it took out. A folder in the file's place
// is no version to wait for: the last version read answers.
TEST_F(UnreadableIndexTest, ARequestWaitsWhileTheFileCannotBeReadAndIsAnsweredFromItThen)
{
    for (const Fault fault : {Fault::halfWritten, Fault::halfRenamedOver, Fault::removed, Fault::folder}) {
        SCOPED_TRACE(nameOf(fault));
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(model).value()));
        LibraryStore store(dir());
        const QByteArray changed = edited([&](QJsonArray& array) {
            retitle(array, model[4].id, QStringLiteral("retitled elsewhere"));
            remove(array, model[9].id);
        });
        breakIndex(store, fault);
        const test::EntryAnswer kept = test::answerFor(store, model[4].id, 1500ms);
        const test::EntryAnswer removed = test::answerFor(store, model[9].id, 10ms);
        if (fault == Fault::folder) {
            EXPECT_EQ(kept.entry, model[4]) << "answered from the last version read";
            EXPECT_EQ(removed.entry, model[9]);
            continue;
        }
        EXPECT_FALSE(kept.answered) << "no answer while the file cannot be read";
        EXPECT_FALSE(removed.answered) << "never \"gone\" while the file cannot be read";

        // Asked again, and the answers wait for the finished file.
        std::optional<std::optional<LibraryEntry>> first, second;
        QObject context;
        store.requestEntry(model[4].id, &context, [&](const std::optional<LibraryEntry>& entry) { first = entry; });
        store.requestEntry(model[9].id, &context, [&](const std::optional<LibraryEntry>& entry) { second = entry; });
        test::spinEventLoop(300ms);
        EXPECT_FALSE(first || second);
        finish(fault, changed);
        ASSERT_TRUE(test::waitUntil([&] { return first && second; }, 60s));
        LibraryEntry retitled = model[4];
        retitled.title = QStringLiteral("retitled elsewhere");
        EXPECT_EQ(*first, retitled) << "the entry as the other program left it";
        EXPECT_EQ(*second, std::nullopt) << "gone: the readable file no longer lists it";
        EXPECT_FALSE(store.storageError().has_value());
    }
}

// A change made while the file cannot be read is kept as the members it sets, and laid on the
// entry as the file holds it once it reads: the other program's title stays, the program's
// notes go on top. A change of an entry the file then no longer lists goes with it.
TEST_F(UnreadableIndexTest, AChangeMadeWhileTheFileCannotBeReadGoesOnTheFilesEntryMemberByMember)
{
    for (const Fault fault : {Fault::halfWritten, Fault::halfRenamedOver, Fault::removed}) {
        SCOPED_TRACE(nameOf(fault));
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson(model).value()));
        LibraryStore store(dir());
        const QByteArray changed = edited([&](QJsonArray& array) {
            retitle(array, model[4].id, QStringLiteral("retitled elsewhere"));
            remove(array, model[9].id);
        });
        breakIndex(store, fault);
        // Neither entry is at hand.
        ASSERT_TRUE(store.stageEdit(model[4].id, EntryEdit::notes(QStringLiteral("typed meanwhile"))));
        ASSERT_TRUE(store.stageEdit(model[9].id, EntryEdit::notes(QStringLiteral("typed into one taken out"))));
        auto landed = std::make_shared<std::optional<bool>>();
        store.commitEdits([landed](bool written) { *landed = written; });
        test::spinEventLoop(300ms);
        EXPECT_FALSE(landed->has_value()) << "the commit waits for the file";
        EXPECT_TRUE(store.hasUnwrittenChanges());

        finish(fault, changed);
        ASSERT_TRUE(test::waitUntil([&] { return landed->has_value(); }, 60s));
        EXPECT_TRUE(landed->value());
        QList<LibraryEntry> expected = model;
        expected[4].title = QStringLiteral("retitled elsewhere");
        expected[4].notes = QStringLiteral("typed meanwhile");
        expected.removeAt(9);
        EXPECT_EQ(indexOnDisk(), expected);
        EXPECT_EQ(test::wholeEntries(store), expected);
        EXPECT_FALSE(store.hasUnwrittenChanges());
    }
}

// Through a run of what a person and another program do, the interface thread never opens,
// reads or looks at the index file, and each change is read once, on a worker that never
// takes the processor from the interface thread.
TEST_F(UnreadableIndexTest, TheInterfaceThreadNeverLooksAtTheIndexAndEachChangeIsReadOnce)
{
    LibraryStore store(dir());
    EntryListModel list(store);
    list.setSearch(QStringLiteral("token"));
    ASSERT_TRUE(test::waitUntil([&] { return !list.isSearching(); }, 60s));
    waitForTheStartsWordCount();
    const test::IndexLooksOnMainThread looks;
    test::IndexReads reads;

    // Another program's change, met at once by a person opening and typing.
    writeInPlace(edited([&](QJsonArray& array) { retitle(array, model[3].id, QStringLiteral("changed in place")); }));
    LibraryEntryWatch opened(store, model[12].id);
    ASSERT_TRUE(store.stageEdit(model[15].id, EntryEdit::notes(QStringLiteral("typed at once"))));
    store.commitEdits();
    ASSERT_TRUE(test::waitUntil([&] { return store.summary(model[3].id)->title == QStringLiteral("changed in place"); }, 60s));
    ASSERT_TRUE(test::waitUntil([&] { return opened.entry() == model[12]; }));
    // A search while changes come.
    list.setSearch(QStringLiteral("token12x"));
    renameOver(edited([&](QJsonArray& array) { retitle(array, model[5].id, QStringLiteral("renamed over")); }));
    ASSERT_TRUE(test::waitUntil([&] { return store.summary(model[5].id)->title == QStringLiteral("renamed over"); }, 60s));
    ASSERT_TRUE(test::waitUntil([&] { return !list.isSearching() && list.listed().size() == 1; }, 60s));
    // Half written, typed into, then finished.
    const QByteArray whole = edited([&](QJsonArray& array) { retitle(array, model[6].id, QStringLiteral("finished")); });
    writeInPlace(whole.left(whole.size() / 2));
    // Read and found half written (the store waits for a read already while one runs).
    ASSERT_TRUE(test::waitUntil([&] { return store.storageError() == LibraryStore::waitsForIndexText; }, 60s));
    ASSERT_TRUE(store.stageEdit(model[7].id, EntryEdit::title(QStringLiteral("typed while half written"))));
    store.commitEdits();
    writeInPlace(whole);
    ASSERT_TRUE(test::waitUntil([&] { return !store.hasUnwrittenChanges(); }, 60s));
    bool trashed = false;
    store.trash(model[20].id, [&](const std::expected<void, LibraryFailure>&) { trashed = true; });
    ASSERT_TRUE(test::waitUntil([&] { return trashed; }, 60s));
    ASSERT_TRUE(test::waitUntil([&] { return !store.hasUnwrittenChanges(); }, 60s));
    test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);

    EXPECT_EQ(looks.count(), 0) << "the interface thread looked at the index file";
    EXPECT_EQ(looks.workersBesideTheInterfaceThread(), 0) << "a worker read the index at the interface thread's priority";
    EXPECT_EQ(reads.count(), 4) << "one read for each change (the half-written file included)";
    EXPECT_FALSE(reads.anyOnMainThread());
}

// A library folder another program puts in place of the one this run opened (a restore, a
// sync tool) is not this run's: it stops writing and says so, writes nothing there, and a
// second start over the new folder is its one writer.
TEST_F(UnreadableIndexTest, ALibraryFolderReplacedWhileRunningHasOneWriter)
{
    LibraryStore store(dir());
    ASSERT_TRUE(store.stageEdit(model[2].id, EntryEdit::notes(QStringLiteral("before"))));
    ASSERT_TRUE(commit(store));
    // Moved aside, and a copy restored in its place.
    const QString aside = dir() + QStringLiteral(".old");
    ASSERT_TRUE(QDir().rename(dir(), aside));
    ASSERT_TRUE(QDir().mkpath(dir()));
    QList<LibraryEntry> restored = model;
    restored[3].title = QStringLiteral("as restored");
    const QByteArray restoredIndex = LibraryEntry::listToJson(restored).value();
    ASSERT_TRUE(test::writeAll(index(), restoredIndex));
    ASSERT_TRUE(test::waitUntil([&] { return store.storageError() == LibraryStore::folderReplacedText; }, 60s));
    EXPECT_FALSE(store.takesEdits());
    EXPECT_FALSE(store.stageEdit(model[4].id, EntryEdit::notes(QStringLiteral("after"))));
    EXPECT_FALSE(commit(store));
    EXPECT_EQ(test::readAll(index()), restoredIndex) << "nothing written into the folder now there";

    LibraryStore next(dir());
    EXPECT_FALSE(next.isReadOnly()) << "the folder now there has no writer but the next start";
    ASSERT_TRUE(next.stageEdit(model[4].id, EntryEdit::notes(QStringLiteral("by the next start"))));
    ASSERT_TRUE(commit(next));
    restored[4].notes = QStringLiteral("by the next start");
    EXPECT_EQ(indexOnDisk(), restored);
}

// A file written in several pieces, closer together than the settle, is read once, whole.
TEST_F(UnreadableIndexTest, AChangeIsReadOnceItSettled)
{
    // A writer's pauses between its pieces, well within the settle.
    constexpr auto kBetweenPieces = 50ms;
    static_assert(kBetweenPieces.count() * 2 < LibraryIndexWatcher::settle);
    LibraryStore store(dir());
    test::IndexReads reads;
    const QByteArray text = edited([&](QJsonArray& array) { retitle(array, model[2].id, QStringLiteral("in pieces")); });
    {
        QFile file(index());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        const qsizetype piece = text.size() / 3 + 1;
        for (qsizetype at = 0; at < text.size(); at += piece) {
            ASSERT_TRUE(file.write(text.mid(at, piece)) > 0);
            ASSERT_TRUE(file.flush());
            test::spinEventLoop(kBetweenPieces);
        }
    }
    ASSERT_TRUE(test::waitUntil([&] { return store.summary(model[2].id)->title == QStringLiteral("in pieces"); }, 60s));
    test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);
    EXPECT_EQ(reads.count(), 1);
    EXPECT_FALSE(store.storageError().has_value()) << "no piece was read alone";
}

// Changes that come while the worker looks at the file wait for that look: the file is looked
// at once more after it, never by two at a time, and read only when it changed since.
TEST_F(UnreadableIndexTest, OneReadAtATimeAndOneMoreForWhatCameMeanwhile)
{
    LibraryStore store(dir());
    waitForTheStartsWordCount();
    test::IndexReads reads;
    std::atomic<bool> armed = true;
    std::atomic<bool> reading = false;
    std::atomic<bool> release = false;
    std::atomic<int> inside = 0;
    std::atomic<int> mostInside = 0;
    LibraryIndexAccess::setObserver([&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            return;
        const int now = ++inside;
        mostInside = std::max(mostInside.load(), now);
        // The first read of a changed file is held until the test lets it go.
        if (armed.exchange(false)) {
            reading = true;
            while (!release)
                QThread::msleep(2);
        }
        --inside;
    });
    writeInPlace(edited([&](QJsonArray& array) { retitle(array, model[1].id, QStringLiteral("first")); }));
    ASSERT_TRUE(test::waitUntil([&] { return reading.load(); }, 60s));
    // Two more changes, each noticed and settled while the first read is held.
    for (const QString& title : {QStringLiteral("second"), QStringLiteral("third")}) {
        writeInPlace(edited([&](QJsonArray& array) { retitle(array, model[1].id, title); }));
        test::spinEventLoop(std::chrono::milliseconds(2 * LibraryIndexWatcher::settle));
    }
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return store.summary(model[1].id)->title == QStringLiteral("third"); }, 60s));
    test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);
    LibraryIndexAccess::setObserver({});
    // The held read read the file as it was by then; the look after it found nothing new.
    EXPECT_EQ(reads.count(), 1) << "read again for changes its own read already held";
    EXPECT_EQ(mostInside.load(), 1) << "two looks at a time";
}

// A file that changes while the worker reads it is read again before anything of it is taken
// in: the first state the store takes in is already the second change.
TEST_F(UnreadableIndexTest, AReadIsCheckedAfterItAndReadAgainWhenTheFileChangedMeanwhile)
{
    LibraryStore store(dir());
    waitForTheStartsWordCount();
    const QByteArray second = [&] {
        QJsonArray array = QJsonDocument::fromJson(test::readAll(index())).array();
        retitle(array, model[1].id, QStringLiteral("second"));
        return QJsonDocument(array).toJson(QJsonDocument::Indented);
    }();
    std::atomic<int> looks = 0;
    std::atomic<bool> armed = false;
    LibraryIndexAccess::setObserver([&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread() || !armed)
            return;
        // Once the worker has opened the changed file, the other program writes again.
        if (++looks == 2) {
            armed = false;
            QFile file(index());
            if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                file.write(second);
        }
    });
    QList<QString> takenIn;
    QObject::connect(&store, &LibraryStore::indexReread, [&] { takenIn.append(store.summary(model[1].id)->title); });
    armed = true;
    writeInPlace(edited([&](QJsonArray& array) { retitle(array, model[1].id, QStringLiteral("first")); }));
    ASSERT_TRUE(test::waitUntil([&] { return !takenIn.isEmpty(); }, 60s));
    test::spinEventLoop(2 * LibraryIndexWatcher::longest * 1ms);
    LibraryIndexAccess::setObserver({});
    EXPECT_EQ(takenIn.first(), QStringLiteral("second")) << "a read of a file that changed under it was taken in";
    EXPECT_EQ(store.summary(model[1].id)->title, QStringLiteral("second"));
}

// A search whose workers meet a file changed under them (its entries are no longer where they
// were) has the file read, and runs again over it: it finds what only a transcript holds.
TEST_F(UnreadableIndexTest, ASearchThatMetAChangedFileRunsAgainOnceItIsRead)
{
    LibraryStore store(dir());
    test::ManualSearchExecutor executor;
    EntryListModel::Options options;
    options.searchExecutor = executor.executor();
    EntryListModel list(store, options);
    // The meetings' section, and a word only entry 12's transcript holds.
    list.setSearch(QStringLiteral("token12x"));
    ASSERT_TRUE(executor.hasWork());
    // Rewritten in place before the search's workers read: every entry moved.
    writeInPlace(edited([&](QJsonArray& array) { retitle(array, model[0].id, QStringLiteral("moved everything")); }));
    executor.runAll();
    // The store reads the file on its worker; the list remakes its entries and searches again.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            executor.runAll();
            return !list.isSearching() && list.listed().size() == 1 && list.listed().first()->entry.id == model[12].id;
        },
        60s))
        << "listed " << list.listed().size();
}

} // namespace
} // namespace kestrelink
