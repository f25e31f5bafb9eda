/*
 * Checks how meeting transcripts and chat turns become the bounded text a prompt carries, from
 * keyword-ranked excerpts through labelled source blocks to the final prompt with its JSON
 * conversation. The helpers build a synthetic transcript whose pieces match the excerpt's windows
 * exactly, so an expected excerpt can be written as a list of window numbers. Two other helpers
 * take a finished prompt apart at the conversation header, so evidence and history can be checked
 * separately. Budgets count whole characters as a reader sees them, not UTF-16 units, and several
 * expected values hang on exact lengths.
 */
#include "core/common/Graphemes.h"
#include "core/common/ReferenceDate.h"
#include "core/notes/MeetingChatContext.h"
#include "core/notes/MeetingChatController.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

namespace Context = MeetingChatContext;
using namespace Qt::StringLiterals;

// One word per window of the synthetic transcript; none is a part of another.
const QStringList markers = {u"apple"_s,  u"banjo"_s,  u"cobalt"_s, u"dune"_s,  u"ember"_s,
                             u"fjord"_s,  u"glyph"_s,  u"harbor"_s, u"igloo"_s, u"jasper"_s,
                             u"kiwi"_s,   u"lumen"_s,  u"mango"_s,  u"nectar"_s, u"onyx"_s};

// Window i of the transcript: exactly 1600 characters of timed lines around its marker word.
QString window(qsizetype i)
{
    QString text = u"[%1:00] %2 "_s.arg(i, 2, 10, QLatin1Char('0')).arg(markers[i]);
    // The loop overshoots and the cut below trims it: window 0 starts with 14 characters, 106
    // filler lines of 15 bring it to 1604, and 4 are dropped. The filler holds no words, so a
    // query can match a window only through its marker.
    while (text.size() < Context::windowSize)
        text += u"[00:00] . . . \n"_s;
    return text.left(Context::windowSize);
}

// The windows follow each other with nothing between them, so window i starts at character 1600 *
// i. A separator here would shift the later markers away from the boundaries the excerpt uses. All
// 15 windows make 24000 characters, more than any budget these tests pass to the excerpt.
QString transcript(qsizetype windows = markers.size())
{
    QString text;
    for (qsizetype i = 0; i < windows; ++i)
        text += window(i);
    return text;
}

// Callers list the windows in ascending order, so comparing with this also pins that an excerpt
// follows the transcript's order, not the ranking: for "Ember" window 4 ranks best, yet window 0
// comes first.
QString joined(const QList<qsizetype>& windows)
{
    QStringList parts;
    for (qsizetype i : windows)
        parts << window(i);
    return parts.join(Context::excerptJoiner);
}

// The default date serves tests that do not look at the day in the source line; the one that does
// sets its own.
LibraryEntry meeting(const QString& title, const QString& transcript, double date = 800000000)
{
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.kind = LibraryEntry::Kind::meeting;
    entry.title = title;
    entry.date = date;
    entry.transcript = transcript;
    return entry;
}

MeetingChatMessage message(MeetingChatMessage::Role role, const QString& text)
{
    MeetingChatMessage m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = text;
    return m;
}

// The conversation the prompt shows the model.
QJsonArray conversationOf(const QString& prompt)
{
    // Everything after the header must be one JSON array. If the header is missing the expectation
    // fails without stopping the test, and text that does not parse gives an empty array, which
    // the callers' size checks catch.
    const qsizetype at = prompt.indexOf(Context::conversationHeader);
    EXPECT_GE(at, 0);
    return QJsonDocument::fromJson(prompt.mid(at + Context::conversationHeader.size()).toUtf8()).array();
}

QString evidenceOf(const QString& prompt)
{
    const qsizetype end = prompt.indexOf(Context::conversationHeader);
    EXPECT_TRUE(prompt.startsWith(Context::systemText));
    return prompt.mid(Context::systemText.size(), end - Context::systemText.size());
}

TEST(MeetingChatContextTest, FixedTextsHaveTheirLengths)
{
    EXPECT_EQ(graphemeCount(Context::systemText), 663);
    EXPECT_EQ(graphemeCount(MeetingChatController::citationRule), 251);
    EXPECT_EQ(Context::excerptJoiner.size(), 7);
}

TEST(MeetingChatContextTest, ExcerptChoosesMatchingThenSpreadWindows)
{
    const QString text = transcript();
    const struct {
        const char* query;
        qsizetype budget;
        QList<qsizetype> windows;
    } cases[] = {
        // Best window, then the first one.
        {"What did Ember say?", 4000, {0, 4}},
        // The best window is the first: the last one joins it.
        {"apple", 4000, {0, 14}},
        // Seven best (matches first, then by position) and evenly spread ones up to eleven.
        {"glyph and harbor", 20000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}},
        {"onyx nectar mango lumen kiwi jasper igloo", 20000, {0, 1, 2, 4, 8, 9, 10, 11, 12, 13, 14}},
        // No keyword: ranking is by position.
        {"what did you do", 20000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11}},
        {"", 4000, {0, 14}},
        // Below one window's budget: the best window, cut.
        {"dune", 1000, {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const QString result = Context::excerpt(text, QString::fromUtf8(c.query), c.budget);
        // Only the "dune" case is really cut here, from 1600 characters to 1000. Two joined
        // windows take 3207 of 4000, and eleven take 17600 + 10 * 7 = 17670 of 20000.
        EXPECT_EQ(result, joined(c.windows).left(c.budget));
        EXPECT_LE(graphemeCount(result), c.budget);
    }
}

TEST(MeetingChatContextTest, ExcerptKeepsShortTextsWholeAndNeverSplitsACharacter)
{
    const QString flag = u"\U0001F1E9\U0001F1EA"_s; // one character, four UTF-16 units
    const QString shortText = QString(10, QLatin1Char('a')) + flag;
    EXPECT_EQ(Context::excerpt(shortText, u"x"_s, 11), shortText) << "11 characters fit a budget of 11";
    EXPECT_EQ(Context::excerpt(QString(), u"x"_s, 0), QString());

    // The flag is the 1600th character: the first window ends after it, not inside it.
    const QString text = QString(1599, QLatin1Char('a')) + flag + QString(400, QLatin1Char('b'));
    EXPECT_EQ(Context::excerpt(text, u"what"_s, 1600), QString(1599, QLatin1Char('a')) + flag);
    // One character less and the flag goes as a whole; half of it is never kept.
    EXPECT_EQ(Context::excerpt(text, u"what"_s, 1599), QString(1599, QLatin1Char('a')));
    // All 2000 characters exceed 1650, so windows are chosen. Only the second one holds the
    // keyword, and it comes back alone although its 400 characters leave room in the budget.
    const QString second = Context::excerpt(text, u"bbb"_s, 1650);
    EXPECT_EQ(second, QString(400, QLatin1Char('b'))) << "the second window starts after the whole flag";
}

TEST(MeetingChatContextTest, KeywordsAreLongWordsButCommonOnes)
{
    EXPECT_EQ(Context::keywords(u"Budget, BUDGET and budgets?"_s), (QSet<QString>{u"budget"_s, u"budgets"_s}));
    EXPECT_TRUE(Context::keywords(u"what did you do"_s).isEmpty());
    // Words split at the hyphen and two-letter pieces such as "q3" drop out, while three
    // characters are enough for "say" and "42x".
    EXPECT_EQ(Context::keywords(u"so, say it: Q3-revenue über 42x"_s),
              (QSet<QString>{u"say"_s, u"revenue"_s, u"über"_s, u"42x"_s}));

    // "Budgets" holds both keywords: its window outranks the one that holds only "budget".
    const QString text = QString(1590, QLatin1Char('.')) + u" budget  "_s + QString(1590, QLatin1Char('.'))
        + u" Budgets "_s;
    // The budget admits one window. Keywords match inside longer words, so the second window
    // scores two against one; on a tie the earlier window would win.
    EXPECT_TRUE(Context::excerpt(text, u"Budget, BUDGET and budgets?"_s, 1600).endsWith(u"Budgets "_s));
}

TEST(MeetingChatContextTest, SourceBlockLabelsEachPart)
{
    LibraryEntry entry = meeting(u"Weekly sync"_s, u"[00:01] Hello there"_s);
    entry.notes = u"## Decisions"_s;
    // 23:30 UTC: the UTC day, whatever the local one.
    entry.date = ReferenceDate::fromDateTime(QDateTime(QDate(2026, 3, 1), QTime(23, 30), QTimeZone::utc()));
    // The index counts from 0 but the label from 1, so index 1 gives M2. An empty part keeps its
    // label.
    EXPECT_EQ(Context::sourceBlock(1, entry, 4000, u"hello"_s),
              u"SOURCE [M2]: Weekly sync (2026-03-01)\nNOTES: ## Decisions\nPERSONAL: \nTRANSCRIPT: [00:01] Hello there"_s);

    entry.title = QString(61, QLatin1Char('T'));
    entry.personalNotes = u"mine"_s;
    // Ten past midnight catches a local day west of UTC, as 23:30 above catches one east of it.
    // The title of 61 characters must lose its last one.
    entry.date = ReferenceDate::fromDateTime(QDateTime(QDate(2026, 3, 2), QTime(0, 10), QTimeZone::utc()));
    EXPECT_EQ(Context::sourceBlock(0, entry, 4000, QString()),
              u"SOURCE [M1]: "_s + QString(60, QLatin1Char('T'))
                  + u" (2026-03-02)\nNOTES: ## Decisions\nPERSONAL: mine\nTRANSCRIPT: [00:01] Hello there"_s);

    // Notes and personal notes take a fifth of the room each; the transcript the rest.
    entry.notes = QString(5000, QLatin1Char('n'));
    entry.personalNotes = QString(5000, QLatin1Char('p'));
    entry.transcript = transcript();
    entry.title = u"T"_s;
    const QString block = Context::sourceBlock(0, entry, 2000, QString());
    // The source line takes 28 characters, so the room is 2000 - 28 - 36 = 1936. Each kind of
    // notes then gets 1936 / 5 = 387, rounded down, and 1162 remain for the transcript.
    const qsizetype room = 2000 - graphemeCount(u"SOURCE [M1]: T (2026-03-02)\n"_s) - 36;
    EXPECT_TRUE(block.contains(u"NOTES: "_s + QString(room / 5, QLatin1Char('n')) + u"\nPERSONAL: "_s));
    EXPECT_TRUE(block.contains(u"PERSONAL: "_s + QString(room / 5, QLatin1Char('p')) + u"\nTRANSCRIPT: "_s));
    EXPECT_LE(graphemeCount(block), 2000);
}

TEST(MeetingChatContextTest, EvidenceSharesTheBudgetInOrder)
{
    const QList<LibraryEntry> entries = {meeting(u"One"_s, transcript()), meeting(u"Two"_s, transcript()),
                                         meeting(u"Three"_s, transcript())};
    const QString evidence = Context::evidence(entries, u"ember"_s, 4000);
    // Splitting removes "SOURCE " from every block but the first, which is why the later ones are
    // expected to start at their label.
    const QStringList blocks = evidence.split(u"\n\nSOURCE "_s);
    ASSERT_EQ(blocks.size(), 3);
    EXPECT_TRUE(blocks[0].startsWith(u"SOURCE [M1]: One ("_s));
    EXPECT_TRUE(blocks[1].startsWith(u"[M2]: Two ("_s));
    EXPECT_TRUE(blocks[2].startsWith(u"[M3]: Three ("_s));
    // Two blank-line separators of 2 characters come off the budget before it is shared: (4000 -
    // 4) / 3 = 1332.
    for (const QString& block : blocks)
        EXPECT_LE(graphemeCount(block), 1332);
    EXPECT_LE(graphemeCount(evidence), 4000);
    EXPECT_TRUE(Context::evidence({}, u"x"_s, 4000).isEmpty());
    EXPECT_TRUE(Context::evidence(entries, u"x"_s, 0).isEmpty());
}

TEST(MeetingChatContextTest, PromptKeepsTheNewestTurnsWithinTheHistoryBudget)
{
    using Role = MeetingChatMessage::Role;
    const QList<MeetingChatMessage> messages = {
        message(Role::user, u"First question"_s), message(Role::assistant, u"First answer"_s),
        message(Role::user, u"Second question"_s), message(Role::assistant, QString()), // failed before any text
        message(Role::user, QString(12001, QLatin1Char('q'))),
    };
    const QJsonArray alone = conversationOf(Context::prompt(QString(), messages, false));
    ASSERT_EQ(alone.size(), 1) << "the long question fills the history";
    EXPECT_EQ(alone[0].toObject()[u"text"_s].toString(), QString(12000, QLatin1Char('q')));

    QList<MeetingChatMessage> shorter = messages;
    shorter.last().text = u"Third, about a/b?"_s;
    const QString prompt = Context::prompt(u"EVIDENCE"_s, shorter, false);
    EXPECT_TRUE(prompt.startsWith(Context::systemText + u"EVIDENCE"_s + Context::conversationHeader));
    EXPECT_TRUE(prompt.endsWith(
        uR"([{"role":"user","text":"First question"},{"role":"assistant","text":"First answer"},)"
        uR"({"role":"user","text":"Second question"},{"role":"user","text":"Third, about a\/b?"}])"_s))
        << "empty answers are left out, slashes escaped";

    // Compact: 3000 characters of history, newest first.
    shorter.last().text = QString(2990, QLatin1Char('z'));
    // The newest question uses 2990 of the 3000 characters. The empty answer costs nothing, and
    // the question before it gets the remaining 10, keeping its beginning: "Second que".
    const QJsonArray compact = conversationOf(Context::prompt(QString(), shorter, true));
    ASSERT_EQ(compact.size(), 2);
    EXPECT_EQ(compact[0].toObject()[u"text"_s].toString(), u"Second que"_s);
    EXPECT_EQ(compact[0].toObject()[u"role"_s].toString(), u"user"_s);
}

TEST(MeetingChatContextTest, PromptExcerptsTheEvidenceForTheLastQuestions)
{
    using Role = MeetingChatMessage::Role;
    const QString evidence = transcript();
    const QList<MeetingChatMessage> messages = {
        message(Role::user, u"apple?"_s), message(Role::user, u"banjo?"_s), message(Role::user, u"cobalt?"_s),
        message(Role::assistant, u"dune"_s), message(Role::user, u"onyx?"_s)};
    // Only the last three questions count: banjo, cobalt and onyx, not apple nor the answer.
    EXPECT_EQ(evidenceOf(Context::prompt(evidence, messages, true)), joined({0, 1}));
    // The seven best are the matches 1, 2 and 14, then 0, 3, 4 and 5 by position; 7, 8, 9 and 11
    // are the spread ones.
    EXPECT_EQ(evidenceOf(Context::prompt(evidence, messages, false)), joined({0, 1, 2, 3, 4, 5, 7, 8, 9, 11, 14}));
}

TEST(MeetingChatContextTest, TurnsEncodeRoleFirstWithEscapedSlashes)
{
    // An empty text is still encoded here; leaving out empty answers is the prompt's work, done
    // before the turns are encoded. Letters beyond ASCII stay as UTF-8 bytes rather than becoming
    // escapes.
    EXPECT_EQ(Context::encodeTurns({{u"user"_s, u"a/b \"q\" é\n"_s}, {u"assistant"_s, QString()}}),
              QByteArray(R"([{"role":"user","text":"a\/b \"q\" é\n"},{"role":"assistant","text":""}])"));
    EXPECT_EQ(Context::encodeTurns({}), QByteArray("[]"));
}

} // namespace
} // namespace kestrelink
