/*
 * Checks the library list from the bottom up: which entries a search finds, which kinds a section
 * lists, which calendar day a moment falls on, and the rows EntryListModel builds from a store.
 * The model tests share one path: a FixtureLibrary holds the entries, the model reads its store,
 * and the test changes the store or the model's settings and reads the rows back through item
 * roles. Dates are built in New York time and the model is given the same zone, so the expected
 * headers do not depend on the machine. Search tests that need control over timing pass a
 * ManualSearchExecutor, whose queued work runs only when the test says so.
 */
#include "core/common/CalendarDays.h"
#include "core/library/EntryListModel.h"
#include "core/library/EntryRowRules.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibrarySection.h"
#include "tests/library/LibraryViewFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;
using test::at;
using test::entryOn;
using test::FixtureLibrary;

// A zone with daylight saving time, so that days of 23 and 25 hours can be tested. The moments
// made with it and the model's option must agree, or entries near midnight would land under
// another day's header.
const QTimeZone kNewYork("America/New_York");
const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);

// Pairs an entry with the title shown for it, which can differ from the stored one. The search
// cases for a replaced title depend on this, as the match is given the display title here.
ListedEntry listedFrom(const LibraryEntry& entry)
{
    ListedEntry listed;
    listed.entry = entry;
    listed.title = displayTitle(entry, kNewYork);
    return listed;
}

// Fails the test on every complaint of the model tester.
class ModelTesterWarnings {
public:
    // Qt has a single message handler for the whole process, so this one sees the messages of
    // every object until the destructor puts the earlier one back. The lambda captures nothing
    // because the handler must be a plain function pointer.
    ModelTesterWarnings()
    {
        s_count = 0;
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            // The category can be null, and building a std::string or comparing from null would
            // not do, so it is replaced by an empty text, which never starts with the tester's
            // prefix. Debug output of the tester is no complaint and is left out.
            if (type != QtDebugMsg && QByteArray(context.category ? context.category : "").startsWith("qt.modeltest")) {
                ++s_count;
                ADD_FAILURE() << text.toStdString();
            }
        });
    }
    // Create this object before the model tester: locals are destroyed in reverse order, so the
    // handler then stays in place until the tester is gone.
    ~ModelTesterWarnings() { qInstallMessageHandler(m_previous); }

private:
    static inline int s_count = 0;
    QtMessageHandler m_previous;
};

// The rows as text: "# day" for a header, the title for an entry.
QStringList rowTexts(const EntryListModel& model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        // Roles return QVariant, so the row kind travels as an int and is compared as one. The "#
        // " is added here only to tell the two kinds of row apart; the model's header text does
        // not contain it.
        const bool header = index.data(EntryListModel::RowKindRole).toInt() == int(EntryListModel::RowKind::dayHeader);
        rows << (header ? QStringLiteral("# ") + index.data(EntryListModel::HeaderTextRole).toString()
                        : index.data(EntryListModel::TitleRole).toString());
    }
    return rows;
}

// Without an executor the option keeps its default. With one, the executor must outlive the
// model's searches, and a search stays pending until the test runs its work.
EntryListModel::Options newYorkOptions(test::ManualSearchExecutor* executor = nullptr)
{
    EntryListModel::Options options;
    options.timeZone = kNewYork;
    options.locale = kEnglish;
    if (executor)
        options.searchExecutor = executor->executor();
    return options;
}

TEST(EntrySearch, MatchTable)
{
    // Each field gets words of its own, so a hit or a miss in the table points to exactly one
    // field. Title, source application, transcript and notes are searched; personal notes, chat
    // and error are filled in to prove that they are not.
    LibraryEntry meeting = entryOn(Kind::meeting, QStringLiteral("Budget review"), 0,
                                   QStringLiteral("[01:05]\nWe agreed to ship the café menu"));
    meeting.sourceApp = QStringLiteral("Zoom");
    meeting.notes = QStringLiteral("## Decisions");
    meeting.personalNotes = QStringLiteral("private thought");
    meeting.chatMessages = QList<MeetingChatMessage>{{QUuid::createUuid(), MeetingChatMessage::Role::user,
                                                      QStringLiteral("chat words"), 0, MeetingChatMessage::State::complete,
                                                      std::nullopt, std::nullopt}};
    meeting.error = QStringLiteral("error words");
    // The stored title is a placeholder, so the display title comes from the meeting context:
    // "weekly" has to match and "untitled" must not.
    LibraryEntry placeholder = entryOn(Kind::meeting, QStringLiteral("Untitled recording"), 0);
    placeholder.meetingContext = QStringLiteral("Weekly sync");
    // The fields "ab", "c" and "de" are searched as if they were one text, "abcde". The search
    // "bcd" starts in the first, covers the whole second and ends in the third, so looking only at
    // neighbouring pairs would miss it.
    LibraryEntry shortMiddle = entryOn(Kind::dictation, QStringLiteral("ab"), 0, QStringLiteral("de"));
    shortMiddle.sourceApp = QStringLiteral("c");
    // Neither text contains a space. A search for one space would match only if the join put a
    // separator between the fields, which it must not.
    const LibraryEntry oneWord = entryOn(Kind::dictation, QStringLiteral("Single"), 0, QStringLiteral("word"));
    // Letters whose case folds into ASCII, and a long text whose end runs into the notes.
    LibraryEntry folding = entryOn(Kind::dictation, QStringLiteral("Folding"), 0,
                                   QString::fromUtf8("5 \u212Am to the ca\u017Fe and back "
                                                     "\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fc\u00fcends here"));
    // The accented first letter stands right at the join, so a match across it has to fold a
    // letter outside ASCII: the search has a capital É, the notes a small one. It also means
    // "here" is not directly followed by "notes", hence the case that must fail.
    folding.notes = QString::fromUtf8("\u00e9notes begin");

    // The table refers to the entries instead of copying them, so they have to be complete before
    // it and live as long as the loop.
    const struct {
        const char* name;
        const LibraryEntry& entry;
        QString search;
        bool matches;
    } cases[] = {
        {"empty search lists everything", oneWord, QString(), true},
        {"upper case finds lower case", meeting, QStringLiteral("WE AGREED"), true},
        {"title", meeting, QStringLiteral("budget"), true},
        {"source application", meeting, QStringLiteral("zoom"), true},
        {"notes", meeting, QStringLiteral("decisions"), true},
        {"from the title into the source application", meeting, QStringLiteral("reviewzoom"), true},
        {"from the source application into the transcript", meeting, QStringLiteral("zoom[01"), true},
        {"over a field shorter than the search", shortMiddle, QStringLiteral("bcd"), true},
        {"the digits of a time marker", meeting, QStringLiteral("01:05"), true},
        {"accents count", meeting, QStringLiteral("cafe"), false},
        {"accented letters ignore case", meeting, QStringLiteral("CAFÉ"), true},
        {"one space where there is one", meeting, QStringLiteral(" "), true},
        {"one space where there is none, not even at a join", oneWord, QStringLiteral(" "), false},
        {"untrimmed search keeps its spaces", meeting, QStringLiteral(" budget"), false},
        {"personal notes are not searched", meeting, QStringLiteral("private"), false},
        {"chat is not searched", meeting, QStringLiteral("chat words"), false},
        {"the error is not searched", meeting, QStringLiteral("error words"), false},
        {"the display title stands for the stored one", placeholder, QStringLiteral("weekly"), true},
        {"a replaced stored title is not searched", placeholder, QStringLiteral("untitled"), false},
        {"a Kelvin sign is a k", folding, QStringLiteral("5 km"), true},
        {"a long s is an s", folding, QStringLiteral("CASE"), true},
        {"from the end of a long text into the notes", folding, QStringLiteral("ENDS HERE\u00c9NOTES"), true},
        {"across the join, in ASCII", folding, QStringLiteral("here"), true},
        {"not across a join that is not there", folding, QStringLiteral("herenotes"), false},
    };
    for (const auto& c : cases) {
        // Searched as an entry not yet written and as one whose texts are read from the index.
        const QByteArray stored = QJsonDocument(*c.entry.toJson()).toJson(QJsonDocument::Compact);
        // Both checks take the same listed entry and differ only in where the texts come from. If
        // just one of them fails, the fault lies with that kind of snapshot and not with the
        // matching rule.
        EXPECT_EQ(entryMatchesSearch(listedFrom(c.entry), EntryTextSnapshot(c.entry), c.search), c.matches) << c.name;
        EXPECT_EQ(entryMatchesSearch(listedFrom(c.entry), EntryTextSnapshot(StoredEntryText(stored)), c.search), c.matches)
            << c.name << ", read from its stored text";
    }
}

// Rewrites are listed with the dictations, and the quick actions take meetings but no dictations.
// The last case passes the plain word "dictations", which is not the value of the section
// constant: an unknown section lists nothing, even if its name looks right.
TEST(EntrySearch, SectionsListTheirKinds)
{
    const struct {
        QString section;
        Kind kind;
        bool listed;
    } cases[] = {
        {LibrarySection::meetings, Kind::meeting, true},
        {LibrarySection::meetings, Kind::rewrite, false},
        {LibrarySection::dictations, Kind::dictation, true},
        {LibrarySection::dictations, Kind::rewrite, true},
        {LibrarySection::dictations, Kind::meeting, false},
        {LibrarySection::quickActions, Kind::meeting, true},
        {LibrarySection::quickActions, Kind::dictation, false},
        {QStringLiteral("dictations"), Kind::dictation, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibrarySection::listsKind(c.section, c.kind), c.listed) << c.section.toStdString();
}

TEST(CalendarDays, DaysFollowTheZonesOffsets)
{
    // One object answers all the cases in turn, so their order matters: whatever it keeps from one
    // date must not give a wrong answer for the next, which may lie decades away.
    CalendarDays days(kNewYork);
    // Counting 24 hours from midnight would fail here. March 10, 2024 begins at 05:00 UTC, and 24
    // hours later it is already 01:00 on March 11 in New York, so midnight of March 11 would still
    // be counted as the 10th.
    const struct {
        QDate date;
        QTime time;
    } cases[] = {
        {QDate(2024, 11, 3), QTime(0, 30)},  // the 25-hour day
        {QDate(2024, 11, 3), QTime(23, 30)},
        {QDate(2024, 3, 10), QTime(23, 59)}, // the 23-hour day
        {QDate(2024, 3, 11), QTime(0, 0)},
        {QDate(2055, 7, 4), QTime(23, 59)},  // far from the dates looked at before
        {QDate(1960, 1, 1), QTime(0, 1)},    // before the Unix epoch
    };
    for (const auto& c : cases)
        EXPECT_EQ(days.dayOf(at(c.date, c.time, kNewYork)), c.date) << c.date.toString(Qt::ISODate).toStdString();
    // Dates are doubles and can hold values that are no moment at all. Not-a-number and 1e300 do
    // not fit an integer, and converting them would be undefined in C++, so the answer has to be a
    // null date.
    EXPECT_TRUE(days.dayOf(std::numeric_limits<double>::quiet_NaN()).isNull());
    EXPECT_TRUE(days.dayOf(1e300).isNull());
}

TEST(EntryListModel, NewestFirstWithTiesInTheStoresOrder)
{
    const double noon = at(QDate(2026, 3, 3), QTime(12, 0), kNewYork);
    // The order of this list is the store's order and is mixed on purpose. B and C share a date,
    // so only their places in the store can decide between them, which takes a sort that keeps the
    // order of equal dates.
    FixtureLibrary library({entryOn(Kind::dictation, QStringLiteral("B same time, first in store"), noon),
                            entryOn(Kind::dictation, QStringLiteral("older"), noon - 60),
                            entryOn(Kind::dictation, QStringLiteral("C same time, second in store"), noon),
                            entryOn(Kind::rewrite, QStringLiteral("newest rewrite"), noon + 60),
                            entryOn(Kind::meeting, QStringLiteral("a meeting"), noon + 120)});
    EntryListModel model(*library.store, newYorkOptions());
    // A new model lists meetings, as the tests without this call show. After it the meeting is
    // gone, although it is the newest entry.
    model.setSection(LibrarySection::dictations);
    const QString day = QStringLiteral("# Tuesday, Mar 3");
    EXPECT_EQ(rowTexts(model), (QStringList{day, "newest rewrite", "B same time, first in store",
                                            "C same time, second in store", "older"}));

    // The store puts a new entry at its front: among equal dates it is listed first.
    ASSERT_TRUE(library.store->upsert(entryOn(Kind::dictation, QStringLiteral("A added at the same time"), noon)));
    // The rows are read straight after the upsert, with no events sent in between: without a
    // search, the model follows the store before the call returns.
    EXPECT_EQ(rowTexts(model), (QStringList{day, "newest rewrite", "A added at the same time",
                                            "B same time, first in store", "C same time, second in store", "older"}));
}

// Headers go by calendar date and not by the time between entries: two minutes part the first two
// meetings, while the last two are a whole day apart and share a header.
TEST(EntryListModel, DayHeadersFollowTheUsersCalendar)
{
    // New York falls back on Sunday, November 3, 2024: that day has 25 hours, and its first
    // and last half hour lie exactly 24 hours apart.
    const QDate fallBack(2024, 11, 3);
    FixtureLibrary library({entryOn(Kind::meeting, QStringLiteral("just after midnight"), at(QDate(2024, 11, 5), QTime(0, 1), kNewYork)),
                            entryOn(Kind::meeting, QStringLiteral("just before midnight"), at(QDate(2024, 11, 4), QTime(23, 59), kNewYork)),
                            entryOn(Kind::meeting, QStringLiteral("late on the long day"), at(fallBack, QTime(23, 30), kNewYork)),
                            entryOn(Kind::meeting, QStringLiteral("early on the long day"), at(fallBack, QTime(0, 30), kNewYork))});
    EntryListModel model(*library.store, newYorkOptions());
    EXPECT_EQ(rowTexts(model), (QStringList{"# Tuesday, Nov 5", "just after midnight", "# Monday, Nov 4",
                                            "just before midnight", "# Sunday, Nov 3", "late on the long day",
                                            "early on the long day"}));
    // Rows 0 and 2 are both headers, with one entry between them. The role depends on the
    // position, not on the day, so a header has to be repainted when another one is put above it.
    EXPECT_TRUE(model.index(0).data(EntryListModel::FirstHeaderRole).toBool());
    EXPECT_FALSE(model.index(2).data(EntryListModel::FirstHeaderRole).toBool());
}

// Date patterns kept for the length of a test.
struct MemoryDatePatterns : DatePatternMemory {
    std::optional<QString> pattern(const QString& key) const override
    {
        const auto found = patterns.constFind(key);
        // A missing key gives no value instead of an empty pattern, which tells the model to work
        // the pattern out. The explicit optional gives both branches of the conditional a common
        // type.
        return found == patterns.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    void remember(const QString& key, const QString& pattern) override { patterns.insert(key, pattern); }
    // Open to the tests, which count the patterns after a run and put in one of their own.
    QHash<QString, QString> patterns;
};

TEST(EntryListModel, DayHeadersTakeTheirOrderAndFormsFromTheLocale)
{
    // Tuesday, March 3, 2026, late in the evening in New York: already Wednesday in UTC.
    FixtureLibrary library({entryOn(Kind::meeting, QStringLiteral("late"), at(QDate(2026, 3, 3), QTime(23, 30), kNewYork))});
    const struct {
        QLocale locale;
        QString header;
    } cases[] = {
        {kEnglish, QStringLiteral("Tuesday, Mar 3")},
        {QLocale(QLocale::German, QLocale::Germany), QStringLiteral("Dienstag, 3. März")},
        {QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("3月3日火曜日")},
        // A bare environment's locale reads as American English.
        {QLocale::c(), QStringLiteral("Tuesday, Mar 3")},
    };
    for (const auto& c : cases) {
        // The first run works the pattern out from the locale's data and remembers it; a later
        // one writes the same from what it remembered.
        MemoryDatePatterns remembered;
        for (const char* run : {"first run", "later run"}) {
            EntryListModel::Options options = newYorkOptions();
            options.locale = c.locale;
            // The options hold only a pointer. The memory is declared outside the loop over the
            // runs, so it outlives each model and carries the pattern from the first to the
            // second.
            options.datePatterns = &remembered;
            EntryListModel model(*library.store, options);
            EXPECT_EQ(rowTexts(model), (QStringList{QStringLiteral("# ") + c.header, "late"}))
                << c.locale.name().toStdString() << ", " << run;
            // Screen readers get the same text as the eye, without the mark that rowTexts adds.
            EXPECT_EQ(model.index(0).data(Qt::AccessibleTextRole).toString(), c.header);
            // Holds after both runs: the first stores one pattern, and the later one has to ask
            // with the same key. A key that varied between models would leave two.
            EXPECT_EQ(remembered.patterns.size(), 1) << run;
        }
    }
    // Locales that name months and weekdays in other forms and digits: the remembered pattern
    // writes what the locale's data writes.
    for (const QLocale& locale : {QLocale(QLocale::French, QLocale::France), QLocale(QLocale::Russian, QLocale::Russia),
                                  QLocale(QLocale::Spanish, QLocale::Spain), QLocale(QLocale::Arabic, QLocale::Egypt),
                                  QLocale(QLocale::Chinese, QLocale::China), QLocale(QLocale::Polish, QLocale::Poland)}) {
        MemoryDatePatterns remembered;
        QStringList texts;
        // Run 0 starts with an empty memory and run 1 finds what it left. The two texts are
        // compared with each other and not with fixed words, so the check does not depend on how
        // the installed locale data spells them.
        for (int run = 0; run < 2; ++run) {
            EntryListModel::Options options = newYorkOptions();
            options.locale = locale;
            options.datePatterns = &remembered;
            EntryListModel model(*library.store, options);
            texts << model.index(0).data(EntryListModel::HeaderTextRole).toString();
        }
        EXPECT_EQ(texts[1], texts[0]) << locale.name().toStdString() << ": " << remembered.patterns.values().join(u' ').toStdString();
    }
    // A remembered pattern with fields that only the locale's data writes is written with it.
    MemoryDatePatterns remembered;
    // The key must be the one the model asks for, the locale's name followed by the fields wanted.
    // The pattern differs from what the locale would give, which proves that the remembered one is
    // used: EEEEE is the one-letter weekday, LLL the month's standalone short form, and the
    // doubled quote inside the quoted text writes one apostrophe, so the header becomes "T, Mar 3,
    // 2026 o'clock".
    remembered.patterns.insert(kEnglish.bcp47Name() + QStringLiteral(" EEEEMMMd"), QStringLiteral("EEEEE, LLL d, y 'o''clock'"));
    EntryListModel::Options options = newYorkOptions();
    options.datePatterns = &remembered;
    EXPECT_EQ(EntryListModel(*library.store, options).index(0).data(EntryListModel::HeaderTextRole).toString(),
              QStringLiteral("T, Mar 3, 2026 o'clock"));
}

// A reset would invalidate persistent indexes and make views drop their selection and place. Each
// kind of store change is therefore made in turn on one model, and the signals are counted along
// the way.
TEST(EntryListModel, StoreChangesArriveAsRowChangesNeverAsAReset)
{
    ModelTesterWarnings warnings;
    const QDate day(2026, 3, 3);
    LibraryEntry older = entryOn(Kind::meeting, QStringLiteral("older"), at(day, QTime(9, 0), kNewYork));
    LibraryEntry middle = entryOn(Kind::meeting, QStringLiteral("middle"), at(day, QTime(10, 0), kNewYork));
    LibraryEntry yesterday = entryOn(Kind::meeting, QStringLiteral("yesterday"), at(day.addDays(-1), QTime(10, 0), kNewYork));
    FixtureLibrary library({middle, older, yesterday});
    EntryListModel model(*library.store, newYorkOptions());
    // In warning mode the tester logs a broken promise of the model and carries on; the message
    // handler above turns that log line into a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy listings(&model, &EntryListModel::listedEntriesChanged);
    // Follows its entry through all the changes below: it starts at row 4, moves to 6 when the new
    // day adds two rows above it, and is back at 4 once a day with its single entry has gone.
    const QPersistentModelIndex yesterdayRow = model.index(model.rowOfEntry(yesterday.id));
    ASSERT_EQ(rowTexts(model), (QStringList{"# Tuesday, Mar 3", "middle", "older", "# Monday, Mar 2", "yesterday"}));

    // A new entry of a new day brings its header along.
    const LibraryEntry tomorrow = entryOn(Kind::meeting, QStringLiteral("tomorrow"), at(day.addDays(1), QTime(8, 0), kNewYork));
    ASSERT_TRUE(library.store->upsert(tomorrow));
    EXPECT_EQ(rowTexts(model), (QStringList{"# Wednesday, Mar 4", "tomorrow", "# Tuesday, Mar 3", "middle", "older",
                                            "# Monday, Mar 2", "yesterday"}));
    // The day that was first now sits lower, so its header is drawn anew.
    EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [&](const QList<QVariant>& args) {
        return args.at(0).toModelIndex().row() == 2;
    }));

    // A changed title repaints its row and nothing else.
    changes.clear();
    // The new entry above was announced as well, so both spies are emptied to count only what the
    // renaming causes.
    listings.clear();
    middle.title = QStringLiteral("middle, renamed");
    ASSERT_TRUE(library.store->upsert(middle));
    // Asserted and not just expected, because first() on an empty list is undefined.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.first().at(0).toModelIndex().row(), 3);
    // This signal tells of a change in which entries are listed or in their order. A new title
    // alters neither, so it must stay silent.
    EXPECT_EQ(listings.size(), 0);

    // A new date moves the entry; its old day keeps its header while it still has an entry.
    older.date = at(day.addDays(-1), QTime(11, 0), kNewYork);
    ASSERT_TRUE(library.store->upsert(older));
    // At 11:00 the moved entry is newer than "yesterday" at 10:00, so it goes above it, directly
    // under the Monday header. Tuesday keeps its header because the renamed entry is still there.
    EXPECT_EQ(rowTexts(model), (QStringList{"# Wednesday, Mar 4", "tomorrow", "# Tuesday, Mar 3", "middle, renamed",
                                            "# Monday, Mar 2", "older", "yesterday"}));
    EXPECT_EQ(listings.size(), 1) << "a move is announced once";

    // Removing the last entry of a day takes its header away.
    ASSERT_TRUE(library.store->trash(middle.id).has_value());
    EXPECT_EQ(rowTexts(model), (QStringList{"# Wednesday, Mar 4", "tomorrow", "# Monday, Mar 2", "older", "yesterday"}));
    // Dictations change nothing in the meetings list.
    ASSERT_TRUE(library.store->upsert(entryOn(Kind::dictation, QStringLiteral("dictated"), tomorrow.date)));
    // The dictation has the date of a listed day, so only its kind keeps it out.
    EXPECT_EQ(model.rowCount(), 5);

    EXPECT_EQ(resets.size(), 0);
    // An invalid index would return an empty value below and hide the reason for the failure. The
    // id then proves that the index still points to the same entry and not merely to some valid
    // row.
    ASSERT_TRUE(yesterdayRow.isValid());
    EXPECT_EQ(yesterdayRow.data(EntryListModel::EntryIDRole).value<QUuid>(), yesterday.id);
}

// A search hands its work to the executor, and the old rows stay until its result is taken over.
// The test holds that work back to put other events in between: a second search, then store
// changes.
TEST(EntryListModel, SearchesRunAwayFromTheListAndStaleResultsAreDropped)
{
    ModelTesterWarnings warnings;
    const double noon = at(QDate(2026, 3, 3), QTime(12, 0), kNewYork);
    LibraryEntry apple = entryOn(Kind::dictation, QStringLiteral("apple"), noon);
    LibraryEntry applesauce = entryOn(Kind::dictation, QStringLiteral("applesauce"), noon - 1);
    const LibraryEntry zebra = entryOn(Kind::dictation, QStringLiteral("zebra"), noon - 2);
    FixtureLibrary library({apple, applesauce, zebra});
    test::ManualSearchExecutor executor;
    EntryListModel model(*library.store, newYorkOptions(&executor));
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    // Made before the section is set, so the settling of that change is the first signal counted.
    QSignalSpy settled(&model, &EntryListModel::searchSettled);
    model.setSection(LibrarySection::dictations);
    ASSERT_EQ(model.listed().size(), 3);

    model.setSearch(QStringLiteral("zeb"));
    EXPECT_TRUE(model.isSearching());
    EXPECT_EQ(model.listed().size(), 3) << "the rows wait for the search instead of the typing";
    // Takes the work for "zeb" out of the queue without running it, so that it can finish after
    // the search for "APP" has begun, as a slow worker would.
    auto staleSearch = executor.takeOldest(100);
    model.setSearch(QStringLiteral("APP"));
    for (auto& work : staleSearch)
        work();
    // Gives a result that was posted to this thread its chance to arrive. Without this, the checks
    // below could pass just because the stale result had not been delivered yet.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(model.listed().size(), 3) << "the overtaken search changed nothing";
    EXPECT_EQ(settled.size(), 1) << "only the section change settled";

    // Changes while a search runs are looked at again when it ends.
    applesauce.title = QStringLiteral("pear");
    ASSERT_TRUE(library.store->upsert(applesauce));
    // This one has to come in: it matches "APP" but did not exist when the search began.
    const LibraryEntry added = entryOn(Kind::rewrite, QStringLiteral("apple pie"), noon + 5);
    ASSERT_TRUE(library.store->upsert(added));
    executor.runAll();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(model.isSearching());
    // The renamed entry's texts lie in the index: a worker looks at them before it leaves.
    EXPECT_EQ(rowTexts(model), (QStringList{"# Tuesday, Mar 3", "apple pie", "apple", "pear"}));
    ASSERT_TRUE(executor.hasWork()) << "the interface thread read no text of the index";
    // Second round for the renamed entry. The title "pear" alone does not rule it out, since its
    // other texts might still match, so it stays listed until they have been read.
    executor.runAll();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(rowTexts(model), (QStringList{"# Tuesday, Mar 3", "apple pie", "apple"}));

    // A longer text narrows what is listed; clearing the search lists the section at once.
    model.setSearch(QStringLiteral("APPLE P"));
    // "apple" has no space and p after it, so only "apple pie" is left. The capitals match as
    // before.
    executor.runAll();
    EXPECT_EQ(rowTexts(model), (QStringList{"# Tuesday, Mar 3", "apple pie"}));
    model.setSearch(QString());
    // An empty search matches everything, so there is nothing to hand to a worker.
    EXPECT_FALSE(executor.hasWork());
    // All that the dictations section holds: apple, pear, zebra and apple pie, those hidden by the
    // search included.
    EXPECT_EQ(model.listed().size(), 4);
}

TEST(EntryListModel, SelectionAndTheLiveMarkRepaintOnlyTheirRows)
{
    const double noon = at(QDate(2026, 3, 3), QTime(12, 0), kNewYork);
    const LibraryEntry recording = entryOn(Kind::meeting, QStringLiteral("recording"), noon);
    const LibraryEntry other = entryOn(Kind::meeting, QStringLiteral("other"), noon - 60);
    FixtureLibrary library({recording, other});
    EntryListModel model(*library.store, newYorkOptions());
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // Row 0 is the day header, so the entries are at rows 1 and 2. Nothing below adds or moves an
    // entry, so these numbers and the plain index taken later stay valid.
    const int recordingRow = model.rowOfEntry(recording.id), otherRow = model.rowOfEntry(other.id);
    // Returns the rows repainted since the last call and empties the spy, so each check covers
    // only the steps just before it.
    const auto changedRows = [&] {
        QList<int> rows;
        for (const QList<QVariant>& args : std::as_const(changes))
            rows << args.at(0).toModelIndex().row();
        changes.clear();
        return rows;
    };

    model.setLiveRecording(LiveRecording{recording.id, false, 0});
    const QModelIndex live = model.index(recordingRow);
    EXPECT_EQ(live.data(EntryListModel::StatusTextRole).toString(), "Recording · 00:00");
    EXPECT_EQ(live.data(EntryListModel::StatusMarkRole).toInt(), int(EntryStatusMark::recordingLive));
    EXPECT_EQ(changedRows(), QList<int>{recordingRow});
    // Each new time repaints the row once, three times in all. The text shows minutes and seconds:
    // 425 is 7 times 60 plus 5, hence 07:05.
    for (double second : {1.0, 2.0, 425.0})
        model.setLiveRecording(LiveRecording{recording.id, false, second});
    EXPECT_EQ(changedRows(), (QList<int>{recordingRow, recordingRow, recordingRow}));
    EXPECT_EQ(live.data(EntryListModel::StatusTextRole).toString(), "Recording · 07:05");
    // Pausing changes the word and the mark but keeps the time.
    model.setLiveRecording(LiveRecording{recording.id, true, 425.0});
    EXPECT_EQ(live.data(EntryListModel::StatusTextRole).toString(), "Paused · 07:05");
    EXPECT_EQ(live.data(EntryListModel::StatusMarkRole).toInt(), int(EntryStatusMark::pausedLive));
    model.setLiveRecording(LiveRecording{recording.id, true, 425.0});
    // Throws away the repaints from pausing, so that the next check sees only what the end of the
    // recording causes.
    changedRows();
    // With no live recording the row falls back to the status of the entry itself, so it has to be
    // repainted once more.
    model.setLiveRecording(std::nullopt);
    EXPECT_EQ(changedRows(), QList<int>{recordingRow});
    EXPECT_EQ(live.data(EntryListModel::StatusTextRole).toString(), "Ready");
    EXPECT_EQ(model.index(otherRow).data(EntryListModel::StatusMarkRole).toInt(), int(EntryStatusMark::ready));

    model.setSelection(other.id);
    model.setSelection(recording.id);
    // The first selection has no earlier one to clear and repaints one row. The second repaints
    // the row that loses the selection and then the one that gains it, which gives other, other,
    // recording.
    EXPECT_EQ(changedRows(), (QList<int>{otherRow, otherRow, recordingRow}));
    EXPECT_TRUE(model.index(recordingRow).data(EntryListModel::SelectedRole).toBool());
    EXPECT_FALSE(model.index(otherRow).data(EntryListModel::SelectedRole).toBool());
}

} // namespace
} // namespace kestrelink
