/*
 * Holds the index readers to a slower reference that parses the whole file with QJsonDocument and
 * decodes it entry by entry. Most tests build index texts from small fixtures, read them with
 * LibraryIndex::fromJson, LibraryIndexOutline::fromJson or both, and compare the entries or the
 * error text. An outline holds offsets into the text it was read from, so entriesOf turns it back
 * into entries and checks each summary on the way. Two tests use indexes of 6000 entries to bring
 * in the threaded path. The last two cover which entry texts are kept as written and how a text
 * encoded on demand is shared between copies.
 */
#include "core/common/JsonText.h"
#include "core/library/LibraryIndex.h"
#include "core/library/LibraryIndexFile.h"
#include "tests/library/LibraryFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <atomic>
#include <expected>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace kestrelink {
namespace {

using Kind = LibraryEntry::Kind;
using Status = LibraryEntry::Status;

// How the index was read before it had a reader of its own: QJsonDocument, then the entry
// reader on each element. The index reader must agree with it on every file, and name the same
// fault in the same words.
struct DocumentRead {
    // Runs parallel to unknownKeys: element i of both lists comes from the same entry.
    QList<LibraryEntry> entries;
    QList<QJsonObject> unknownKeys;
};
// The order of the checks is part of the contract, because only the first fault found is reported:
// syntax, then escapes, then control characters, then the shape of the list, then its entries from
// first to last. A file with a bad escape in entry 5 and a mistyped member in entry 1 is therefore
// refused for the escape.
std::expected<DocumentRead, QString> readWithDocument(const QByteArray& data)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError)
        return std::unexpected(
            QStringLiteral("The index is not valid JSON (%1 at offset %2).").arg(error.errorString()).arg(error.offset));
    // JSON's rules that QJsonDocument does not keep.
    if (const auto escape = invalidEscape(data))
        return std::unexpected(QStringLiteral("The index is not valid JSON (invalid escape sequence at offset %1).").arg(*escape));
    if (const auto control = unescapedControlCharacter(data))
        return std::unexpected(
            QStringLiteral("The index is not valid JSON (unescaped control character in a string at offset %1).").arg(*control));
    if (!document.isArray())
        return std::unexpected(QStringLiteral("The index is not a list of entries."));
    DocumentRead read;
    for (const QJsonValue& value : document.array()) {
        // Counts from 1, using the entries already read: with one entry in the list, the next
        // element is "Entry 2 of the index". The same wording is handed to LibraryEntry::fromJson
        // for its own errors.
        const QString what = QStringLiteral("Entry %1 of the index").arg(read.entries.size() + 1);
        if (!value.isObject())
            return std::unexpected(what + QStringLiteral(" is not an object."));
        const auto entry = LibraryEntry::fromJson(value.toObject(), what);
        if (!entry)
            return std::unexpected(entry.error());
        read.entries.append(*entry);
        // Appended even when the entry has no unknown keys, so the list stays as long as entries
        // and the two can be indexed together.
        read.unknownKeys.append(LibraryEntry::unknownKeys(value.toObject()));
    }
    return read;
}

// A compact entry with upper-case ids and nested lists: a plan of two parts, the second without a
// text, and a chat message with a source. The tests on kept texts expect it back byte for byte, so
// white space or a lower-case id added here would break them. The fractions .5 and .25 are exact
// in a double, so the values survive reading unrounded.
const QByteArray meeting = QByteArrayLiteral(
    R"({"id":"6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B","kind":"meeting","title":"Sync","date":787654321.5,)"
    R"("duration":1834.25,"transcript":"[00:00]\nHello","notes":"## Notes","status":"ready","audioFiles":["microphone.m4a"],)"
    R"("completedChunks":2,"transcriptionPlan":{"version":2,"prefixTranscript":"","parts":[{"start":0,"duration":45,"text":"Hello"},)"
    R"({"start":45,"duration":45}]},"chatMessages":[{"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","role":"user","text":"q",)"
    R"("date":1.5,"state":"complete","sourceMeetingIDs":["6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B"]}],"personalNotes":"mine"})");

// Splices `members` in before the closing brace, so a non-empty argument must begin with a comma.
// Naming a member the base text already has yields a duplicate key: `,"title":"second"` gives a
// title of "T" followed by one of "second".
QByteArray dictation(const QByteArray& members = {})
{
    return QByteArrayLiteral(R"({"id":"11111111-2222-4333-8444-555555555555","kind":"dictation","title":"T","date":0,)"
                             R"("duration":0,"transcript":"words","notes":"","status":"ready","audioFiles":[],"completedChunks":0)")
        + members + QByteArrayLiteral("}");
}

// The entry under test comes second, so it is element 1 in the results and "Entry 2" in error
// messages. The text is joined without any checking, which lets callers pass broken JSON.
QByteArray index(const QByteArray& second)
{
    return "[" + meeting + "," + second + "]";
}

// Untitled entries whose transcripts name them, with words only after a long run of time
// markers, in letters of several bytes, or none at all.
QByteArray longTranscripts()
{
    // Nine characters repeated 400 times, so the words of the first transcript begin only after
    // 3600 characters.
    const QString markers = QStringLiteral("[00:00]\n\n").repeated(400);
    QList<LibraryEntry> entries;
    // The second transcript is 4200 characters but 5700 bytes in UTF-8, so a cut at a byte count
    // can fall inside a letter. The third has markers and no words. The last puts 3000 em spaces
    // of three bytes each, 9000 bytes in UTF-8, before its only word.
    const QStringList transcripts{QString(markers + QStringLiteral("late words. More")),
                                  QStringLiteral("ünïcödé wörds ").repeated(300), markers,
                                  QString(QStringLiteral("[00:00] ") + QString(3000, QChar(0x2003)) + QStringLiteral("word"))};
    for (const QString& transcript : transcripts) {
        LibraryEntry entry = test::makeEntry(Kind::dictation, Status::saved, transcript);
        entry.title = QStringLiteral("Untitled recording");
        entries.append(entry);
    }
    return LibraryEntry::listToJson(entries).value();
}

// The entries an outline of `data` stands for, read back from the texts it points to, each
// checked against its summary.
QList<LibraryEntry> entriesOf(const LibraryIndexOutline& outline, const QByteArray& data)
{
    // `data` must be the same bytes the outline was read from, since offsets and sizes mean
    // nothing in another text.
    QList<LibraryEntry> entries;
    for (const LibraryIndexOutline::Entry& outlined : outline.entries) {
        // Starts out as an error, so an outlined entry with neither a decoded value nor an offset
        // fails the expectation below instead of being passed over.
        std::expected<LibraryEntry, QString> entry = std::unexpected(QStringLiteral("no text"));
        // A decoded entry takes precedence. Otherwise a negative offset means that there is no
        // text to point to.
        if (outlined.decoded)
            entry = *outlined.decoded;
        else if (outlined.offset >= 0)
            entry = LibraryIndex::entryFromJson(data.mid(outlined.offset, outlined.size));
        // The message after << is evaluated only when the expectation fails. That matters here,
        // because calling error() on an expected that holds a value is undefined.
        EXPECT_TRUE(entry.has_value()) << entry.error().toStdString();
        // Leaving the entry out makes the returned list shorter, so the caller's comparison of the
        // lists fails as well.
        if (!entry)
            continue;
        // Compares the summary made while outlining with one built from the fully decoded entry,
        // so a shortcut taken for the summary has to give the same result as the long way.
        EXPECT_TRUE(outlined.summary == LibraryEntrySummary(*entry)) << "the summary of " << entry->title.toStdString();
        entries.append(*entry);
    }
    return entries;
}

// Which reader takes a file: the fast one, the complete one for what the fast one refuses, or
// neither.
enum class Reader { fast, complete, none };

// Each row goes through the reference, the index reader and the outline reader. The last two are
// compared with the reference, and the row's own `reader` value is checked too, so that readers
// agreeing on a wrong verdict still fail.
TEST(LibraryIndex, ReadsExactlyWhatTheDocumentReaderReads)
{
    using enum Reader;
    // The rows with a member given twice come in two sorts. A well-formed pair is taken and the
    // later value counts, so "Mail" followed by null reads as no source application. A pair such
    // as `"title":tru,"title":"second"` is refused, although the bad value would be replaced: a
    // reader has to check the values it discards.
    const struct {
        const char* name;
        // The numeric rows sit at limits. 9223372036854775808 is 2^63, one more than a signed
        // 64-bit integer holds. 1e400 overflows a double, and 1e-400 and -0.5e-400 are not zero
        // but too small for one. -0.000e-400 has only zero digits, so it is exactly zero whatever
        // its exponent, and it is taken.
        QByteArray data;
        // For `fast` and `complete` the file must be read, for `none` it must be refused. The
        // first two are told apart at the end of the loop by whether the first entry's text was
        // kept.
        Reader reader;
    } cases[] = {
        {"as this build writes it", *LibraryEntry::listToJson({test::makeEntry(Kind::rewrite, Status::ready, QStringLiteral("é ✓ \"quoted\"\n\t"))}), fast},
        {"indented", QJsonDocument::fromJson(index(dictation())).toJson(QJsonDocument::Indented), fast},
        {"a member given twice counts by its last value", index(dictation(R"(,"title":"second","sourceApp":"Mail","sourceApp":null)")), fast},
        {"escapes in member names", index(dictation(R"(,"source\u0041pp":"Mail")")), fast},
        {"null optional members", index(dictation(R"(,"error":null,"transcriptionPlan":null,"chatMessages":null)")), fast},
        {"members this build does not know, at every depth",
         index(dictation(R"(,"future":{"a":[1,{"b":null}]},"transcriptionPlan":{"version":2,"prefixTranscript":"","parts":[{"start":0,"duration":1,"more":true}],"extra":1})")), fast},
        {"a whole number with a fraction", index(dictation(R"(,"transcriptionPlan":{"version":1.0,"prefixTranscript":"","parts":[]})")), fast},
        {"a lone surrogate escape", index(dictation(R"(,"generatedTitle":"a\ud800b")")), complete},
        {"a byte order mark", "\xEF\xBB\xBF" + index(dictation()), complete},
        {"a tab inside a string", index(dictation(",\"meetingContext\":\"a\tb\"")), none},
        {"an escape JSON does not have", index(dictation(R"(,"meetingContext":"a\qb")")), none},
        {"an escape JSON does not have in an unknown member", index(dictation(R"(,"future":["\x41"])")), none},
        {"an integer beyond 64 bits", index(dictation(R"(,"transcriptionPlan":{"version":9223372036854775808,"prefixTranscript":"","parts":[]})")), none},
        {"a number beyond the double range", index(dictation(R"(,"error":"x","duration":1e400)")), none},
        {"a number too small for a double", index(dictation(R"(,"error":"x","date":1e-400)")), none},
        {"a whole number too small for a double", index(dictation(R"(,"transcriptionPlan":{"version":-0.5e-400,"prefixTranscript":"","parts":[]})")), none},
        {"zero with an exponent beyond the double range", index(dictation(R"(,"chatMessages":[{"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","role":"user","text":"q","date":-0.000e-400,"state":"complete"}])")), fast},
        {"text after the list", index(dictation()) + " x", none},
        {"a second list", index(dictation()) + "[]", none},
        {"a bracket too many", index(dictation()) + "]", none},
        {"a comma missing inside an unknown member", index(dictation(R"(,"future":[1 2])")), none},
        {"a comma missing inside a plan part", index(dictation(R"(,"transcriptionPlan":{"version":2,"prefixTranscript":"","parts":[{"start":0 "duration":1}]})")), none},
        {"a comma missing between entries", "[" + meeting + " " + dictation() + "]", none},
        {"a bad literal", index(dictation(R"(,"error":nul)")), none},
        {"a bad literal in a member given twice", index(dictation(R"(,"title":tru,"title":"second")")), none},
        {"a bad literal in a list given twice", index(dictation(R"(,"audioFiles":[tru],"audioFiles":[])")), none},
        {"a bad literal among plan parts given twice", index(dictation(R"(,"transcriptionPlan":{"version":2,"prefixTranscript":"","parts":[tru],"parts":[]})")), none},
        {"a bad literal among chat messages given twice", index(dictation(R"(,"chatMessages":[tru],"chatMessages":[])")), none},
        {"a bad literal among chat sources given twice",
         index(dictation(R"(,"chatMessages":[{"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","role":"user","text":"q","date":1,"state":"complete","sourceMeetingIDs":[tru],"sourceMeetingIDs":[]}])")),
         none},
        {"a bad literal where a string belongs", index(dictation(R"(,"error":tru)")), none},
        {"a number too small for a double where a string belongs", index(dictation(R"(,"audioFiles":[1e-400])")), none},
        {"a bad literal for an entry", "[" + meeting + ",tru]", none},
        {"a mistyped member", index(dictation(R"(,"error":1)")), none},
        {"truncated", index(dictation()).chopped(3), none},
        {"not a list", QByteArrayLiteral(R"({"entries":[]})"), none},
        {"an entry that is no object", QByteArrayLiteral("[1]"), none},
        {"empty file", QByteArray(), none},
        {"transcripts whose first words come after their first kilobytes", longTranscripts(), fast},
    };
    for (const auto& testCase : cases) {
        const auto expected = readWithDocument(testCase.data);
        const auto read = LibraryIndex::fromJson(testCase.data);
        // An ASSERT leaves the whole test, not just the row. It is needed here because the code
        // below dereferences `expected` on the strength of `read` or `outline` having a value.
        ASSERT_EQ(read.has_value(), expected.has_value()) << testCase.name;
        EXPECT_EQ(read.has_value(), testCase.reader != none) << testCase.name;
        // The outline the store keeps takes and refuses the same files, in the same words, and
        // its texts hold the same entries.
        const auto outline = LibraryIndexOutline::fromJson(testCase.data);
        ASSERT_EQ(outline.has_value(), expected.has_value()) << testCase.name;
        if (!outline)
            EXPECT_EQ(outline.error(), expected.error()) << testCase.name;
        else
            EXPECT_EQ(entriesOf(*outline, testCase.data), expected->entries) << testCase.name;
        if (!read) {
            // Comparing the full message also pins the offset or the entry number it contains, not
            // just the fact of refusal.
            EXPECT_EQ(read.error(), expected.error()) << testCase.name;
            continue;
        }
        EXPECT_EQ(read->entries, expected->entries) << testCase.name;
        EXPECT_EQ(read->unknownKeys, expected->unknownKeys) << testCase.name;
        // There is one text for each entry, a null one where none was kept. The lists must match
        // in length before a text can be matched to an entry by position.
        ASSERT_EQ(read->entryTexts.size(), read->entries.size()) << testCase.name;
        // Only the fast reader keeps the text of an entry written as this build writes it.
        EXPECT_EQ(!read->entryTexts.first().isNull(), testCase.reader == fast) << testCase.name;
    }
    // Kept out of the table because the loop calls first() on the entry texts, which needs at
    // least one entry. White space before, inside and after the brackets is accepted here.
    const auto empty = LibraryIndex::fromJson(QByteArrayLiteral(" [ ]\n"));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->entries.isEmpty());
}

// JSON holds a character below U+0020 in a string only as an escape: every reader of the index
// refuses it as it stands, in a title or a transcript, and takes its escape.
TEST(LibraryIndex, AControlCharacterInAStringIsReadOnlyEscaped)
{
    // Both arguments are placed between the quotes as they are, so a raw control byte or a written
    // escape reaches the readers exactly as the row spells it.
    const auto entryText = [](const QByteArray& title, const QByteArray& transcript) -> QByteArray {
        return R"({"id":"11111111-2222-4333-8444-555555555555","kind":"dictation","title":")" + title
            + R"(","date":0,"duration":0,"transcript":")" + transcript
            + R"(","notes":"","status":"ready","audioFiles":[],"completedChunks":0})";
    };
    const struct {
        const char* name;
        // Two spellings in the rows matter. QByteArray("a\0b", 3) gives its length because a plain
        // C string would end at the null character. "a\x1f" "b" is split because b is a
        // hexadecimal digit, and the compiler would otherwise read it as part of the escape.
        QByteArray title, transcript;
        // What the entry then holds; none: every reader refuses it.
        std::optional<QString> read;
        // Tells which of the two strings is compared with `read`. Rows that put their character in
        // the transcript set it to false; in the others the transcript is just "words".
        bool inTitle = true;
    } cases[] = {
        {"a tab in a title", QByteArray("a\tb"), "words", std::nullopt},
        {"a line break in a transcript", "T", QByteArray("a\nb"), std::nullopt, false},
        {"a null character in a title", QByteArray("a\0b", 3), "words", std::nullopt},
        {"U+001F in a transcript", "T", QByteArray("a\x1f" "b"), std::nullopt, false},
        {"a carriage return at a title's end", QByteArray("a\r"), "words", std::nullopt},
        {"an escaped tab in a title", R"(a\tb)", "words", QStringLiteral("a\tb")},
        {"an escaped line break in a transcript", "T", R"(a\nb)", QStringLiteral("a\nb"), false},
        {"an escaped null character in a title", R"(a\u0000b)", "words", QString(QStringLiteral("a_b")).replace(u'_', QChar(0))},
        {"an escaped U+001F in a transcript", "T", R"(a\u001Fb)", QStringLiteral("a\x1f" "b"), false},
        {"U+007F as it stands", QByteArray("a\x7f" "b"), "words", QStringLiteral("a\x7f" "b")},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QByteArray text = entryText(testCase.title, testCase.transcript);
        // The two index readers take a list, while entryFromJson and visitSearchTexts take the
        // bare object of one entry, so both forms are needed.
        const QByteArray data = "[" + text + "]";
        const auto index = LibraryIndex::fromJson(data);
        const auto outline = LibraryIndexOutline::fromJson(data);
        const auto entry = LibraryIndex::entryFromJson(text);
        // Filled by the callback below. It stays empty if the callback is not called, which the
        // last comparison of the loop would notice, as no accepted row has an empty transcript.
        QString searched;
        const auto search = LibraryIndex::visitSearchTexts(text, [&](const EntrySearchText& transcript, const EntrySearchText&) {
            // The transcript arrives either as UTF-8 bytes or as text, as isUtf8 tells. The bytes
            // are converted with their explicit size, so nothing depends on a terminator behind
            // them.
            searched = transcript.isUtf8 ? QString::fromUtf8(transcript.utf8.data(), qsizetype(transcript.utf8.size()))
                                         : transcript.text.toString();
            return true;
        });
        // The four results are checked separately, so a failure shows which reader disagrees with
        // the row.
        EXPECT_EQ(index.has_value(), testCase.read.has_value());
        EXPECT_EQ(outline.has_value(), testCase.read.has_value());
        EXPECT_EQ(entry.has_value(), testCase.read.has_value());
        EXPECT_EQ(search.has_value(), testCase.read.has_value());
        if (!testCase.read) {
            // Stops before error() is called on an index that was read after all. Only the index
            // reader's wording is checked here; for the others the refusal itself is enough.
            ASSERT_FALSE(index.has_value());
            EXPECT_TRUE(index.error().contains(QStringLiteral("control character"))) << index.error().toStdString();
            continue;
        }
        ASSERT_TRUE(index && outline && entry && search);
        ASSERT_EQ(index->entries.size(), 1);
        EXPECT_EQ(testCase.inTitle ? index->entries[0].title : index->entries[0].transcript, *testCase.read);
        EXPECT_EQ(*entry, index->entries[0]);
        EXPECT_EQ(entriesOf(*outline, data), index->entries);
        // Also checked for the title rows, where the search must deliver "words" undisturbed by
        // what the title holds.
        EXPECT_EQ(searched, index->entries[0].transcript);
    }
}

// JSON escapes eight characters by a letter and any by \uXXXX; a backslash before anything else
// (a letter, a digit, a control character, a byte order mark) is no JSON. The fast reader keeps
// the text of an entry with the escapes JSON has, and the complete reader reads them the same;
// any other is refused by both, with where it stands, wherever it stands: in a member the fast
// reader reads, in one it steps over, in a member's name.
TEST(LibraryIndex, OnlyTheEscapesJsonHasAreRead)
{
    // `more` follows the last member and, like the argument of dictation, has to begin with a
    // comma when it is not empty.
    const auto entryText = [](const QByteArray& title, const QByteArray& more = {}) -> QByteArray {
        return R"({"id":"11111111-2222-4333-8444-555555555555","kind":"dictation","title":")" + title
            + R"(","date":0,"duration":0,"transcript":"words","notes":"","status":"ready","audioFiles":[],"completedChunks":0)"
            + more + "}";
    };
    const struct {
        const char* name;
        QByteArray text;
        // What the title reads as; none: every reader refuses the entry.
        std::optional<QString> title;
        // The escape refused, as the text holds it.
        QByteArray refused = {};
        // Where the fast reader steps over it: an entry's text alone is read as one the index
        // was checked with, so only the index's readers look at it.
        bool steppedOver = false;
    } cases[] = {
        {"every escape of one letter", entryText(R"(\" \\ \/ \b \f \n \r \t)"), QStringLiteral("\" \\ / \b \f \n \r \t")},
        {"escapes of four digits, in either case", entryText(R"(\u00e9\u00C9\u0041\u0000)"),
         QStringLiteral("éÉA") + QChar(0)},
        {"a surrogate pair", entryText(R"(a\ud83d\ude00b)"), QStringLiteral("a\U0001F600b")},
        {"an escaped backslash before a letter", entryText(R"(\\a)"), QStringLiteral("\\a")},
        {"a letter JSON escapes no character by", entryText(R"(a\ab)"), std::nullopt, R"(\a)"},
        {"an upper-case U", entryText(R"(\U0041)"), std::nullopt, R"(\U)"},
        {"a digit", entryText(R"(\0)"), std::nullopt, R"(\0)"},
        {"a single quote", entryText(R"(it\'s)"), std::nullopt, R"(\')"},
        {"a tab", entryText("a\\\tb"), std::nullopt, "\\\t"},
        {"a line break", entryText("a\\\nb"), std::nullopt, "\\\n"},
        {"a byte order mark", entryText("a\\\xEF\xBB\xBF" "b"), std::nullopt, "\\\xEF\xBB\xBF"},
        {"after an escaped backslash", entryText(R"(a\\\qb)"), std::nullopt, R"(\q)"},
        {"in a member this build does not know", entryText("T", R"(,"future":{"deep":["\q"]})"), std::nullopt, R"(\q)", true},
        {"in a member's name", entryText("T", R"(,"fu\qture":1)"), std::nullopt, R"(\q)"},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const QByteArray data = "[" + testCase.text + "]";
        const auto index = LibraryIndex::fromJson(data);
        const auto outline = LibraryIndexOutline::fromJson(data);
        const auto entry = LibraryIndex::entryFromJson(testCase.text);
        QJsonParseError error{};
        // Runs the complete reader on the bare entry, so the offset it reports counts from the
        // entry's opening brace.
        const QJsonDocument complete = parseJsonText(testCase.text, &error);
        EXPECT_EQ(index.has_value(), testCase.title.has_value());
        EXPECT_EQ(outline.has_value(), testCase.title.has_value());
        if (!testCase.steppedOver)
            EXPECT_EQ(entry.has_value(), testCase.title.has_value());
        if (!testCase.title) {
            // Finds the expected offset from the text itself. This needs the refused bytes to
            // occur nowhere earlier in the entry, because indexOf returns the first match.
            const qsizetype at = testCase.text.indexOf(testCase.refused);
            // Catches a row whose `refused` is not in its text; otherwise -1 would be used as an
            // offset.
            ASSERT_GE(at, 0);
            EXPECT_EQ(error.error, QJsonParseError::IllegalEscapeSequence);
            EXPECT_EQ(error.offset, at);
            EXPECT_TRUE(complete.isNull());
            // One more than in the bare entry, because the index text has an opening bracket in
            // front: an escape at 60 in the entry stands at 61 in the file.
            const QString named = QStringLiteral("The index is not valid JSON (invalid escape sequence at offset %1).").arg(at + 1);
            // Whether the index was refused has been checked above. The condition only keeps
            // error() from being called on a value.
            if (!index)
                EXPECT_EQ(index.error(), named);
            if (!outline)
                EXPECT_EQ(outline.error(), named);
            continue;
        }
        ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
        EXPECT_EQ(complete.object().value(QStringLiteral("title")).toString(), *testCase.title) << "by the complete reader";
        ASSERT_TRUE(index && outline && entry);
        ASSERT_EQ(index->entries.size(), 1);
        // A kept text is the sign that the fast reader took the entry. Without this line the row
        // would also pass if the complete reader had stepped in.
        EXPECT_FALSE(index->entryTexts[0].isNull()) << "read by the fast reader, its text kept";
        EXPECT_EQ(index->entries[0].title, *testCase.title);
        EXPECT_EQ(*entry, index->entries[0]);
        EXPECT_EQ(entriesOf(*outline, data), index->entries);
    }
}

// A large index is read on several threads: the entry that fails first in the file's order is
// the one named, whichever thread met it, and a fault only the complete reader can judge still
// goes to it.
TEST(LibraryIndex, TheFirstFaultyEntryOfALargeIndexIsNamedAsItIsWhenReadInOrder)
{
    // Keys of `faulty` count from 0, while messages count from 1, so a fault at 3999 belongs to
    // "Entry 4000". A plain entry takes 183 bytes and a comma, which makes 6000 of them about 1.1
    // million bytes. Shortening the fixture or the count could bring the index below 1 MiB, the
    // size the next test requires for reading on several threads.
    const auto largeIndex = [](const std::map<int, QByteArray>& faulty) {
        QByteArray data = "[";
        for (int i = 0; i < 6000; ++i) {
            if (i > 0)
                data += ",";
            const auto fault = faulty.find(i);
            data += fault != faulty.end() ? fault->second : dictation();
        }
        return QByteArray(data + "]");
    };
    // The faults differ in kind, so their messages differ by more than the entry number when a
    // later one is reported in place of the first.
    const QByteArray missing = dictation().replace(R"(,"completedChunks":0)", "");
    const QByteArray unknownKind = dictation().replace(R"("kind":"dictation")", R"("kind":"memo")");
    // Not a fault in itself: the entry is valid, but the fast reader leaves it to the complete
    // one. A row that holds only this must be read in full.
    const QByteArray loneSurrogate = dictation(R"(,"generatedTitle":"a\ud800b")");
    const QByteArray invalidEscape = dictation(R"(,"future":"a\qb")");
    // In the row with entries 100 and 4000, handing over to the complete reader at 100 must not
    // lose the fault further on. In the last row the bad escape sits in an unknown member, whose
    // value is stepped over and not decoded, yet the file must be refused for it.
    const struct {
        const char* name;
        std::map<int, QByteArray> faulty;
    } cases[] = {
        {"the first of two faults", {{3999, unknownKind}, {4200, missing}}},
        {"a fault at the end", {{5999, missing}}},
        {"a fault of the first entry", {{0, unknownKind}, {5000, missing}}},
        {"a text only the complete reader takes, before a fault", {{100, loneSurrogate}, {4000, missing}}},
        {"a text only the complete reader takes", {{3000, loneSurrogate}}},
        {"an escape JSON does not have, where the fast reader steps over it", {{100, loneSurrogate}, {3000, invalidEscape}}},
    };
    for (const auto& c : cases) {
        const QByteArray data = largeIndex(c.faulty);
        // The reference goes through the file in one pass on one thread, so its error defines
        // which fault is the first.
        const auto expected = readWithDocument(data);
        const auto outline = LibraryIndexOutline::fromJson(data);
        ASSERT_EQ(outline.has_value(), expected.has_value()) << c.name;
        if (!outline) {
            EXPECT_EQ(outline.error(), expected.error()) << c.name;
            continue;
        }
        EXPECT_EQ(entriesOf(*outline, data), expected->entries) << c.name;
    }
}

// A large index is read on several threads, and the texts that many entries name (a source
// application, a template) are held once for all of them: each entry's summary still holds its
// own texts, an empty one apart from none, and texts alike at their start or in their length
// apart from each other.
TEST(LibraryIndex, SummariesOfALargeIndexHoldEachEntrysOwnTexts)
{
    // The first value is a null QByteArray and stands for a member left out. The second is the two
    // quote characters, which is not null and gives a member set to an empty string. "Mail" and
    // "Zoom" have the same length, and the two long values differ only in their last letter.
    const QList<QByteArray> values{
        {},
        QByteArrayLiteral(R"("")"),
        QByteArrayLiteral(R"("Mail")"),
        QByteArrayLiteral(R"("Mail ")"),
        QByteArrayLiteral(R"("Zoom")"),
        QByteArrayLiteral(R"("Caf\u00e9")"),
        QByteArrayLiteral("\"Caf\xC3\xA9 \xE2\x9C\x93\""),
        '"' + QByteArray(100, 'x') + '"',
        '"' + QByteArray(100, 'x') + "y\"",
    };
    // Each of these is optional in an entry, so leaving one out is valid and must read back as no
    // value.
    const QList<QByteArray> members{"transcriptionModel", "meetingContext", "sourceApp", "noteTemplate", "generatedTitle"};
    QByteArray data = "[";
    for (int i = 0; i < 6000; ++i) {
        QByteArray set;
        // Dividing by m + 1 makes later members change more slowly, so the combinations vary.
        // Entry 10 takes values 1, 5, 3, 2 and 2: an empty model, "Café" as context, "Mail " as
        // source, and "Mail" for both the template and the generated title. The same text thus
        // turns up under different members.
        for (qsizetype m = 0; m < members.size(); ++m) {
            // Each member walks through the values at a pace of its own.
            const QByteArray& value = values[(i / (m + 1)) % values.size()];
            if (!value.isNull())
                set += ",\"" + members[m] + "\":" + value;
        }
        data += (i > 0 ? "," : "") + dictation(set);
    }
    data += "]";
    // 1 << 20 is 1,048,576 bytes. The check makes the test fail, not quietly stop covering the
    // threaded path, if the fixture becomes shorter.
    ASSERT_GE(data.size(), qsizetype(1) << 20) << "large enough to be read on several threads";
    const auto outline = LibraryIndexOutline::fromJson(data);
    ASSERT_TRUE(outline.has_value()) << outline.error().toStdString();
    const QList<LibraryEntry> entries = entriesOf(*outline, data);
    ASSERT_EQ(entries.size(), 6000);
    // entriesOf has compared whole summaries already. Here the fields are held against the entry
    // one by one, which does not rely on how summaries compare and names the entry that differs.
    // toOptional keeps an empty text apart from a missing one.
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const LibraryEntrySummary& summary = outline->entries[i].summary;
        const LibraryEntry& entry = entries[i];
        EXPECT_EQ(summary.transcriptionModel.toOptional(), entry.transcriptionModel) << "entry " << i;
        EXPECT_EQ(summary.meetingContext.toOptional(), entry.meetingContext) << "entry " << i;
        EXPECT_EQ(summary.sourceApp.toOptional(), entry.sourceApp) << "entry " << i;
        EXPECT_EQ(summary.noteTemplate.toOptional(), entry.noteTemplate) << "entry " << i;
        EXPECT_EQ(summary.generatedTitle.toOptional(), entry.generatedTitle) << "entry " << i;
    }
    // Read one by one, as the complete reader reads them.
    const auto expected = readWithDocument(data);
    ASSERT_TRUE(expected.has_value());
    // Guards against an entry and its summary being wrong in the same way, which the comparisons
    // above could not show.
    EXPECT_EQ(entries, expected->entries);
}

// What the store writes back for an entry that did not change is the text the reader kept.
enum class Kept { verbatim, compacted, encodedAfresh };

// Reads each row with both readers, because they keep a text differently: the index reader holds
// the bytes, while the outline notes where they lie in the file. Where the text cannot be kept,
// the first gives a null text and the second a decoded entry.
TEST(LibraryIndex, EntryTextsAreKeptOnlyInTheFormThisBuildWrites)
{
    using enum Kept;
    // The two spellings are valid JSON for characters that need no escape. The text must come back
    // with them in place, not with the characters they stand for.
    const QByteArray escaped = dictation(R"(,"sourceApp":"Caf\u00e9 \/ Bar")");
    const QByteArray unknownMember = dictation(R"(,"fieldOfANewerBuild":{"kept":[1,2]})");
    // The rows encoded afresh hold a value that reads the same when written differently: null for
    // a missing member, 0.0 for 0, a lower-case id for an upper-case one, or a title replaced by a
    // later one. An unknown member at the top level leaves the text usable, while one inside the
    // plan does not.
    const struct {
        const char* name;
        QByteArray entry;
        Kept kept;
    } cases[] = {
        {"compact, with escapes another writer chose", escaped, verbatim},
        {"with a member this build does not know", unknownMember, verbatim},
        {"with white space between members", QJsonDocument::fromJson(dictation()).toJson(QJsonDocument::Indented), compacted},
        {"with a member set to null", dictation(R"(,"error":null)"), encodedAfresh},
        {"with a lower-case id", QByteArray(dictation()).replace("11111111-2222-4333-8444-555555555555", "aaaaaaaa-2222-4333-8444-555555555555"), encodedAfresh},
        {"with a whole number written with a fraction", QByteArray(dictation()).replace("\"completedChunks\":0", "\"completedChunks\":0.0"), encodedAfresh},
        {"with a member given twice", dictation(R"(,"title":"again")"), encodedAfresh},
        {"with an unknown member inside its plan", dictation(R"(,"transcriptionPlan":{"version":2,"prefixTranscript":"","parts":[],"x":1})"), encodedAfresh},
        {"with a lower-case id among its chat sources",
         dictation(R"(,"chatMessages":[{"id":"0A1B2C3D-4E5F-4071-8293-A4B5C6D7E8F9","role":"user","text":"q","date":1,"state":"complete","sourceMeetingIDs":["6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"]}])"),
         encodedAfresh},
    };
    for (const auto& testCase : cases) {
        // The line breaks and spaces around the second entry belong to the list, not to the entry,
        // so a kept text must begin at its brace and end at its closing one.
        const auto read = LibraryIndex::fromJson("[" + meeting + ",\n  " + testCase.entry + "\n]\n");
        ASSERT_TRUE(read.has_value()) << testCase.name << ": " << read.error().toStdString();
        ASSERT_EQ(read->entryTexts.size(), 2);
        EXPECT_EQ(read->entryTexts[0], meeting) << testCase.name;
        const QByteArray& text = read->entryTexts[1];
        // The same text again under a name, because the outline's offsets are looked up in it
        // below.
        const QByteArray data = "[" + meeting + ",\n  " + testCase.entry + "\n]\n";
        const auto outline = LibraryIndexOutline::fromJson(data);
        ASSERT_TRUE(outline.has_value()) << testCase.name;
        const LibraryIndexOutline::Entry& outlined = outline->entries[1];
        EXPECT_EQ(data.mid(outline->entries[0].offset, outline->entries[0].size), meeting) << testCase.name;
        switch (testCase.kept) {
        case verbatim:
            EXPECT_EQ(text, testCase.entry) << testCase.name;
            EXPECT_EQ(data.mid(outlined.offset, outlined.size), testCase.entry) << testCase.name;
            break;
        case compacted:
            // No string in this row's entry contains a space or a line break, so one found in the
            // text could only be formatting left behind.
            EXPECT_FALSE(text.contains('\n') || text.contains(' ')) << testCase.name << ": " << text.toStdString();
            // Removing white space must not change the meaning: the compacted text is parsed again
            // and has to give the entry that was read.
            EXPECT_EQ(LibraryEntry::fromJson(QJsonDocument::fromJson(text).object()), read->entries[1]) << testCase.name;
            // The store's outline keeps where it lies as it is; it is compacted when written.
            EXPECT_EQ(data.mid(outlined.offset, outlined.size), testCase.entry.trimmed()) << testCase.name;
            break;
        case encodedAfresh:
            EXPECT_TRUE(text.isNull()) << testCase.name << ": " << text.toStdString();
            // With no text to point to, the outline has to carry the entry itself, or its content
            // would be lost.
            EXPECT_EQ(outlined.decoded, read->entries[1]) << testCase.name;
            break;
        }
        // The outline has only a flag where the index reader has the keys themselves, so the flag
        // must be set exactly when that object is not empty.
        EXPECT_EQ(outlined.hasUnknownKeys, !read->unknownKeys[1].isEmpty()) << testCase.name;
    }
}

// A changed entry's text is made once, by whichever thread asks first, and every copy of it is
// that one text: the store knows a write carried an entry by that sameness.
TEST(StoredEntryText, AnEntryEncodedOnUseIsEncodedOnceForAllItsCopies)
{
    // Atomic because the encoder may run on any of the reader threads below. The encoder refers to
    // it, so it is declared before the texts and outlives them.
    std::atomic<int> encodings = 0;
    const StoredEntryText text = StoredEntryText::encodedOnUse([&encodings]() -> std::expected<QByteArray, QString> {
        ++encodings;
        // Keeps the first encoding going long enough for the other threads to ask meanwhile.
        // Without the pause they might arrive after it had finished, and a missing lock could go
        // unnoticed.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return QByteArrayLiteral("{\"id\":1}");
    });
    const StoredEntryText copy = text;
    // An unencoded text already counts as present and in memory, and asking about either must not
    // start the encoding, as the count of 0 below confirms.
    EXPECT_FALSE(text.isNull());
    EXPECT_TRUE(text.isInMemory());
    EXPECT_EQ(encodings.load(), 0) << "nothing is encoded before it is asked for";

    // Sized before the threads start and written at one index by each thread, so the slots need no
    // lock and the vector does not move under them.
    std::vector<QByteArray> seen(6);
    {
        // The jthreads join when this block ends, so the count and the slots are read only after
        // the last thread has finished.
        std::vector<std::jthread> readers;
        // Even threads ask the original and odd ones the copy, so the single encoding has to hold
        // across both objects. The index is captured by value, since the loop changes it while
        // threads are running.
        for (size_t i = 0; i < seen.size(); ++i)
            readers.emplace_back([&, i] { seen[i] = (i % 2 ? copy : text).bytes(); });
    }
    EXPECT_EQ(encodings.load(), 1);
    for (const QByteArray& bytes : seen)
        EXPECT_EQ(bytes, QByteArrayLiteral("{\"id\":1}"));
    // {"id":1} is eight bytes long; spare room behind the text must not be counted.
    EXPECT_EQ(copy.size(), 8);
    EXPECT_TRUE(copy.failure().isNull());
    const auto read = copy.read();
    ASSERT_TRUE(read.has_value());
    // Built from the pointer alone, so it ends at the first zero byte. It equals the text only if
    // such a byte follows directly after the eight.
    EXPECT_EQ(QByteArray(read->constData()), QByteArrayLiteral("{\"id\":1}")) << "with the reader's room behind it";

    EXPECT_TRUE(copy.isSameAs(text));
    // Holds the same eight bytes but was made separately. Comparing contents would wrongly call it
    // the same text, so the answer is checked in both directions.
    const StoredEntryText sameBytes(QByteArrayLiteral("{\"id\":1}"));
    EXPECT_FALSE(sameBytes.isSameAs(text)) << "equal bytes made apart are another text";
    EXPECT_FALSE(text.isSameAs(sameBytes));

    // failure() is the first call on this text, so it has to run the encoder itself to know the
    // error. After that, bytes() gives an empty array and read() an error, which means a caller
    // using bytes() alone cannot tell why there is nothing.
    const StoredEntryText failing = StoredEntryText::encodedOnUse([]() -> std::expected<QByteArray, QString> {
        return std::unexpected(QStringLiteral("\"date\" is not a finite number."));
    });
    EXPECT_EQ(failing.failure(), QStringLiteral("\"date\" is not a finite number."));
    EXPECT_TRUE(failing.bytes().isEmpty());
    EXPECT_FALSE(failing.read().has_value());
}

} // namespace
} // namespace kestrelink
