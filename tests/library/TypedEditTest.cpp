/*
 * Tests how typed edits travel through a debouncer and the library store to "library.json" on
 * disk. An edit shows in the store's entries at once, while its write waits until the pause ends,
 * the edit is flushed, the committer or store goes away, the application quits, or an upsert takes
 * it along. The tests end the pause by hand through a manual scheduler and compare the store's
 * memory with what they parse back from the file. The later ones cover writes that fail, title
 * drafts, and an index that cannot be read for a while.
 */
#include "core/library/DebouncedCommitter.h"
#include "core/library/EntryTitleDraft.h"
#include "core/library/LibraryStore.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>

namespace kestrelink {
namespace {

using namespace std::chrono_literals;
using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

// The helpers read the index straight from disk, past the store, so a test can tell what is only
// in memory from what was written.
class TypedEditTest : public test::XdgTest {
protected:
    QString dir() const { return QDir(xdg.root()).filePath(QStringLiteral("Library")); }
    QString index() const { return QDir(dir()).filePath(QStringLiteral("library.json")); }

    // A missing or unparsable index also gives an empty list, so an empty result does not by
    // itself prove that a valid, empty index was written.
    QList<LibraryEntry> indexOnDisk() const
    {
        return LibraryEntry::listFromJson(test::readAll(index())).value_or(QList<LibraryEntry>{});
    }
    // No value means the entry is not listed, which stays distinct from an entry listed with an
    // empty title.
    std::optional<QString> titleOnDisk(const QUuid& id) const
    {
        for (const LibraryEntry& entry : indexOnDisk()) {
            if (entry.id == id)
                return entry.title;
        }
        return std::nullopt;
    }
    // Every write of the index puts a new file in place of the old one.
    ino_t indexFile() const
    {
        struct stat info {};
        // The inode number shows a rewrite even when the new content equals the old. Zero stands
        // for a failed stat.
        return ::stat(QFile::encodeName(index()).constData(), &info) == 0 ? info.st_ino : 0;
    }

    // Works on a copy, so the caller's entry keeps its own title and can still serve as the
    // expected value.
    static LibraryEntry titled(LibraryEntry entry, const QString& title)
    {
        entry.title = title;
        return entry;
    }

    // Being a fixture member, it outlives the committers and drafts that the test bodies create
    // with a reference to it.
    test::ManualScheduler scheduler;
};

TEST_F(TypedEditTest, TypingIsWrittenOnceItPauses)
{
    LibraryStore store(dir());
    const LibraryEntry entry = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("words"));
    const LibraryEntry other = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("other"));
    ASSERT_TRUE(store.upsert(other));
    // Upserted last, so it stands first in the list; the check below that an edited entry keeps
    // its place relies on this.
    ASSERT_TRUE(store.upsert(entry));
    // Taken after both upserts, since those write the index themselves.
    const ino_t beforeTyping = indexFile();
    DebouncedCommitter committer(store, scheduler);
    QSignalSpy changes(&store, &LibraryStore::entriesChanged);

    for (const QString& title : {QStringLiteral("W"), QStringLiteral("We"), QStringLiteral("Weekly")}) {
        ASSERT_TRUE(committer.edit(entry.id, EntryEdit::title(title)));
        EXPECT_EQ(test::entryOf(store, entry.id)->title, title) << "the entry changes with each keystroke";
    }
    EXPECT_EQ(changes.count(), 3);
    EXPECT_EQ(store.entries().first().id, entry.id) << "an edited entry keeps its place";
    // Three edits leave one pending delay of 500 ms, not three: each edit replaces the delay of
    // the one before.
    EXPECT_EQ(scheduler.pendingDelays(), std::vector{500ms}) << "each keystroke starts the pause afresh";
    EXPECT_TRUE(committer.isPending());
    // Real time passes here so that a write wrongly started by a keystroke has a chance to land
    // before the file is compared.
    test::spinEventLoop(50ms);
    EXPECT_EQ(indexFile(), beforeTyping) << "no keystroke wrote the index";
    // The local entry still holds the title from before the typing, which is what the file must
    // hold too.
    EXPECT_EQ(titleOnDisk(entry.id), entry.title);

    ASSERT_TRUE(scheduler.fireAll());
    EXPECT_FALSE(committer.isPending());
    // The write may land after the pause has fired, so the file is polled instead of being read
    // once.
    ASSERT_TRUE(test::waitUntil([&] { return titleOnDisk(entry.id) == QStringLiteral("Weekly"); }));
    EXPECT_EQ(indexOnDisk(), test::wholeEntries(store));
    EXPECT_FALSE(store.storageError().has_value());
}

// The scheduler is never fired in this test, so no write here can come from the pause running out.
TEST_F(TypedEditTest, FocusLossAChangeOfEntryAndClosingWriteAtOnce)
{
    auto store = std::make_unique<LibraryStore>(dir());
    const LibraryEntry first = test::makeEntry(Kind::meeting, Status::ready);
    const LibraryEntry second = test::makeEntry(Kind::meeting, Status::ready);
    ASSERT_TRUE(store->upsert(first));
    ASSERT_TRUE(store->upsert(second));

    DebouncedCommitter committer(*store, scheduler);
    ASSERT_TRUE(committer.edit(first.id, EntryEdit::title(QStringLiteral("left the field"))));
    committer.flush();
    EXPECT_EQ(scheduler.pendingCount(), 0u) << "the pause is over";
    EXPECT_FALSE(committer.isPending());
    ASSERT_TRUE(test::waitUntil([&] { return titleOnDisk(first.id) == QStringLiteral("left the field"); }));
    committer.flush();

    // The detail shows another entry: the field's committer goes with the old one.
    {
        // Leaving the scope destroys the committer with its edit still pending, and its destructor
        // has to commit that edit.
        DebouncedCommitter closing(*store, scheduler);
        ASSERT_TRUE(closing.edit(second.id, EntryEdit::title(QStringLiteral("window closed"))));
    }
    ASSERT_TRUE(test::waitUntil([&] { return titleOnDisk(second.id) == QStringLiteral("window closed"); }));

    // A store that goes away with an edit staged writes it first.
    ASSERT_TRUE(store->stageEdit(first.id, EntryEdit::title(QStringLiteral("store closed"))));
    // The title is checked right after this without waiting, so the store's destructor must finish
    // the write before it returns.
    store.reset();
    EXPECT_EQ(titleOnDisk(first.id), QStringLiteral("store closed"));
}

TEST_F(TypedEditTest, QuittingWritesWhatIsStillWaitingForThePause)
{
    LibraryStore store(dir());
    const LibraryEntry entry = test::makeEntry(Kind::meeting, Status::ready);
    ASSERT_TRUE(store.upsert(entry));
    DebouncedCommitter committer(store, scheduler);
    ASSERT_TRUE(committer.edit(entry.id, EntryEdit::title(QStringLiteral("typed just before quitting"))));

    // The zero timer runs its quit on the first turn of the loop; a quit called before exec has
    // started would have no effect.
    QTimer::singleShot(0, qApp, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    EXPECT_EQ(titleOnDisk(entry.id), QStringLiteral("typed just before quitting"))
        << "written before the event loop returned";
}

TEST_F(TypedEditTest, AnUpsertCarriesTheStagedEditsAlong)
{
    LibraryStore store(dir());
    const LibraryEntry typed = test::makeEntry(Kind::meeting, Status::ready);
    ASSERT_TRUE(store.upsert(typed));
    DebouncedCommitter committer(store, scheduler);
    ASSERT_TRUE(committer.edit(typed.id, EntryEdit::title(QStringLiteral("typed"))));

    const LibraryEntry recorded = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("three more words"));
    ASSERT_TRUE(store.upsert(recorded));
    // Read without waiting: by the time an upsert returns, its write, with the staged title in it,
    // is on disk.
    EXPECT_EQ(indexOnDisk(), test::wholeEntries(store)) << "the upsert wrote the typed title too";
    EXPECT_EQ(titleOnDisk(typed.id), QStringLiteral("typed"));

    const ino_t afterUpsert = indexFile();
    // The committer's pause is still pending after the upsert. Firing it must find nothing staged,
    // so the inode stays the same.
    scheduler.fireAll();
    test::spinEventLoop(100ms);
    EXPECT_EQ(indexFile(), afterUpsert) << "nothing was left to write at the pause";
}

TEST_F(TypedEditTest, EditedEntriesEarnCreditsOnceWritten)
{
    LibraryStore store(dir());
    DebouncedCommitter committer(store, scheduler);
    const LibraryEntry dictated = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("four words are here"));
    // Lists the entry in memory without writing it, which leaves its words uncredited for now.
    ASSERT_TRUE(store.stageNewEntry(dictated));
    // Sets the title the entry already has: the committer gets an edit to flush, while the entry
    // stays equal to the one compared against below.
    ASSERT_TRUE(committer.edit(dictated.id, EntryEdit::title(dictated.title)));
    EXPECT_EQ(test::wholeEntries(store), QList<LibraryEntry>{dictated}) << "a new entry comes first";
    EXPECT_EQ(store.voiceProgress().progress().totalWords(), 0) << "nothing credited before it is written";
    committer.flush();
    // The transcript "four words are here" counts as 4 words, credited only once the commit has
    // landed.
    ASSERT_TRUE(test::waitUntil([&] { return store.voiceProgress().progress().totalWords() == 4; }));
    EXPECT_EQ(indexOnDisk(), QList<LibraryEntry>{dictated});
}

TEST_F(TypedEditTest, AnEditThatCannotBeWrittenStaysListed)
{
    LibraryStore store(dir());
    const LibraryEntry entry = test::makeEntry(Kind::meeting, Status::ready);
    ASSERT_TRUE(store.upsert(entry));
    // A folder cannot be replaced by a file: every write of the index fails from here on.
    ASSERT_TRUE(QFile::remove(index()));
    ASSERT_TRUE(QDir().mkpath(index()));

    DebouncedCommitter committer(store, scheduler);
    // Still accepted, because the store has not met a failed write yet; the flush below brings the
    // first one.
    ASSERT_TRUE(committer.edit(entry.id, EntryEdit::title(QStringLiteral("typed"))));
    committer.flush();
    ASSERT_TRUE(test::waitUntil([&] { return store.storageError().has_value(); }));
    EXPECT_TRUE(store.storageError()->startsWith(QStringLiteral("Could not save the library: ")))
        << store.storageError()->toStdString();
    EXPECT_EQ(test::entryOf(store, entry.id)->title, QStringLiteral("typed")) << "what was typed is still shown";

    // After the failed write the store turns down further edits. A refused edit must start no
    // pause and must leave the title at the last accepted text.
    EXPECT_FALSE(committer.edit(entry.id, EntryEdit::title(QStringLiteral("typed more")))) << "the store refuses";
    EXPECT_FALSE(committer.isPending());
    EXPECT_EQ(test::entryOf(store, entry.id)->title, QStringLiteral("typed"));
    EXPECT_FALSE(store.upsert(titled(entry, QStringLiteral("saved"))));
}

// A title being typed goes onto the entry as the store holds it now, and goes away with it.
TEST_F(TypedEditTest, ATitleDraftFollowsTheStoredEntry)
{
    LibraryStore store(dir());
    const LibraryEntry entry = test::makeEntry(Kind::meeting, Status::ready);
    ASSERT_TRUE(store.upsert(entry));
    EntryTitleDraft draft(store, scheduler);

    EXPECT_EQ(draft.edit(entry.id, QString()), EntryTitleDraft::Outcome::kept);
    EXPECT_EQ(draft.shownText(*test::entryOf(store, entry.id)), QString()) << "a blank draft shows blank";
    // Starts from the stored entry, so the upsert changes nothing but the transcript while the
    // draft is open.
    LibraryEntry transcribed = *test::entryOf(store, entry.id);
    transcribed.transcript = QStringLiteral("words that arrived meanwhile");
    ASSERT_TRUE(store.upsert(transcribed));
    // A draft that kept its own copy of the entry from the first keystroke would put the old
    // transcript back here.
    EXPECT_EQ(draft.edit(entry.id, QStringLiteral("Plan")), EntryTitleDraft::Outcome::kept);
    EXPECT_EQ(test::entryOf(store, entry.id)->transcript, QStringLiteral("words that arrived meanwhile"));
    // Ending the draft commits without the pause having fired, and from then on the shown text is
    // the stored title.
    draft.end();
    EXPECT_EQ(draft.shownText(*test::entryOf(store, entry.id)), QStringLiteral("Plan"));
    ASSERT_TRUE(test::waitUntil([&] { return titleOnDisk(entry.id) == QStringLiteral("Plan"); }));

    EXPECT_EQ(draft.edit(entry.id, QStringLiteral("Plan B")), EntryTitleDraft::Outcome::kept);
    ASSERT_TRUE(store.trash(entry.id).has_value());
    // With the entry in the trash, the keystroke is dropped and the draft lets go of its entry, so
    // the end below has nothing to bring back.
    EXPECT_EQ(draft.edit(entry.id, QStringLiteral("Plan B2")), EntryTitleDraft::Outcome::dropped);
    EXPECT_FALSE(draft.editingID());
    draft.end();
    EXPECT_TRUE(store.entries().isEmpty()) << "the trashed entry is not listed again";
    ASSERT_TRUE(test::waitUntil([&] { return indexOnDisk().isEmpty(); }));
}

// A title typed while another program has "library.json" removed or half written shows at
// once and is kept; the window is told once that saving waits; nothing is written over the
// file; once it reads, the title goes onto the entry as the file then holds it.
TEST_F(TypedEditTest, ATitleTypedWhileTheIndexCannotBeReadIsShownKeptAndWrittenOnceItReads)
{
    const struct {
        const char* what;
        bool removed;
    } rows[] = {{"half written", false}, {"removed", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Both rows use the same folder, so what the row before left there is cleared first; that
        // row's store is already destroyed.
        QDir(dir()).removeRecursively();
        const LibraryEntry entry = test::makeEntry(Kind::meeting, Status::ready, QStringLiteral("spoken words"));
        const LibraryEntry other = test::makeEntry(Kind::dictation, Status::ready, QStringLiteral("more"));
        ASSERT_TRUE(QDir().mkpath(dir()));
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson({entry, other}).value()));
        LibraryStore store(dir());
        ASSERT_EQ(test::entryOf(store, entry.id), entry) << "opened in the detail";
        // Set up after the store has opened and before the file is broken, so it counts only what
        // the breakage causes.
        QSignalSpy said(&store, &LibraryStore::storageErrorChanged);

        // Keeping the first half cuts off the closing bracket of the JSON array, so the file
        // cannot parse.
        const QByteArray whole = test::readAll(index());
        if (row.removed)
            ASSERT_TRUE(QFile::remove(index()));
        else
            ASSERT_TRUE(test::writeAll(index(), whole.left(whole.size() / 2)));
        const QByteArray left = test::readAll(index());
        ASSERT_TRUE(test::waitUntil([&] { return store.storageError().has_value(); }, 30s)) << "noticed when it happens";
        EXPECT_TRUE(store.storageError()->contains(QStringLiteral("library.json in your library folder")));

        EntryTitleDraft draft(store, scheduler);
        for (const QString& typed : {QStringLiteral("P"), QStringLiteral("Pl"), QStringLiteral("Plan")})
            EXPECT_EQ(draft.edit(entry.id, typed), EntryTitleDraft::Outcome::kept);
        EXPECT_EQ(test::entryOf(store, entry.id)->title, QStringLiteral("Plan")) << "shown at once";
        EXPECT_EQ(store.entries().first().title, QStringLiteral("Plan"));
        draft.end();
        // Delivers signals still queued, so a second announcement would be counted below.
        QCoreApplication::processEvents();
        EXPECT_EQ(said.count(), 1) << "said once";
        EXPECT_TRUE(store.hasUnwrittenChanges());
        EXPECT_EQ(test::readAll(index()), left) << "nothing is written over it";

        // Another program puts the file back with a transcript of its own in the entry.
        LibraryEntry elsewhere = entry;
        elsewhere.transcript = QStringLiteral("corrected elsewhere");
        ASSERT_TRUE(test::writeAll(index(), LibraryEntry::listToJson({elsewhere, other}).value()));
        // Nothing here prompts the store: it has to notice the restored file itself and then write
        // the waiting title.
        ASSERT_TRUE(test::waitUntil([&] { return !store.hasUnwrittenChanges(); }, 30s));
        EXPECT_FALSE(store.storageError().has_value());
        // The result is merged by member: the title is the typed "Plan", the transcript is
        // "corrected elsewhere" from the file, and the other entry is unchanged.
        EXPECT_EQ(indexOnDisk(), (QList<LibraryEntry>{titled(elsewhere, QStringLiteral("Plan")), other}))
            << "the title on the entry as the file holds it now";
    }
}

} // namespace
} // namespace kestrelink
