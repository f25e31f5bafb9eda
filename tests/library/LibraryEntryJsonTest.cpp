/*
 * Checks the JSON form of a library entry in both directions. A fully filled entry is written and
 * read back, and a minimal object is altered one key at a time to see what the reader takes and
 * refuses. Reading is strict: a single fault in one entry fails the whole list, with a message
 * that names the entry. Writing is strict about numbers, and one that is not finite fails the list
 * too. Absent, null and empty values are told apart, since an absent text can mean "not done yet".
 */
#include "core/common/ReferenceDate.h"
#include "core/library/LibraryEntry.h"
#include "tests/library/LibraryFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrelink {
namespace {

// Sets each optional field, so that a field forgotten by the writer or the reader shows up as a
// difference. The chat messages get new random ids on each call, so two calls give unequal
// entries; a test that compares must copy one entry instead.
LibraryEntry fullEntry()
{
    LibraryEntry entry;
    // Given in lower case, while the index holds it in upper case; the round trip crosses both
    // forms.
    entry.id = QUuid::fromString(QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"));
    entry.kind = LibraryEntry::Kind::meeting;
    // The quotation marks need escaping in JSON, and the check mark lies outside ASCII.
    entry.title = QStringLiteral("Weekly sync \"quoted\" ✓");
    // Near this size neighbouring doubles are 2^-23 apart, about 0.00000012, so the literal is
    // rounded here already. The test wants exactly that double back, which a writer with too few
    // digits would miss.
    entry.date = 787654321.123456789;
    entry.duration = 1834.5;
    entry.transcript = QStringLiteral("[00:00]\nHello there.\n\n[00:45]\nNext part.");
    entry.notes = QStringLiteral("## Decisions\n- ship it");
    entry.status = LibraryEntry::Status::failed;
    entry.error = QStringLiteral("Network down.");
    entry.audioFiles = {QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")};
    entry.completedChunks = 2;
    entry.transcriptionModel = QStringLiteral("gpt-4o-transcribe");
    MeetingTranscriptionPlan plan;
    plan.version = 2;
    plan.prefixTranscript = QStringLiteral("earlier text");
    // One part of each kind: finished with text, finished with nothing said, and pending without a
    // text. They follow each other without a gap: 0 to 45, 45 to 90, 90 to 100.25. The two that
    // have a text match the 2 completed chunks.
    plan.parts = {{0, 45, QStringLiteral("Hello there.")}, {45, 45, QString()}, {90, 10.25, std::nullopt}};
    entry.transcriptionPlan = plan;
    entry.meetingContext = QStringLiteral("Design review");
    entry.sourceApp = QStringLiteral("Zoom");
    MeetingChatMessage question;
    question.id = QUuid::createUuid();
    question.role = MeetingChatMessage::Role::user;
    question.text = QStringLiteral("What did we decide?");
    question.date = 787654400.5;
    question.state = MeetingChatMessage::State::complete;
    question.sourceMeetingIDs = QList<QUuid>{entry.id};
    MeetingChatMessage answer;
    answer.id = QUuid::createUuid();
    answer.role = MeetingChatMessage::Role::assistant;
    answer.text = QStringLiteral("Nothing yet");
    answer.date = 787654401.75;
    answer.state = MeetingChatMessage::State::failed;
    answer.error = QStringLiteral("Timed out.");
    // An empty list, not an absent one; both the writer and the equality have to keep that
    // difference.
    answer.sourceMeetingIDs = QList<QUuid>{};
    entry.chatMessages = QList<MeetingChatMessage>{question, answer};
    entry.personalNotes = QStringLiteral("mine");
    entry.proposedNotes = QStringLiteral("proposed");
    entry.previousNotes = QStringLiteral("previous");
    entry.noteTemplate = QStringLiteral("standup");
    entry.generatedTitle = QStringLiteral("Generated");
    return entry;
}

// The required keys and no others. Removing one makes the object unreadable, and the tests build
// their faults by changing a fresh copy. The whole numbers for date and duration show that no
// decimal point is needed.
QJsonObject minimalObject()
{
    return QJsonObject{{QStringLiteral("id"), QStringLiteral("6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B")},
                       {QStringLiteral("kind"), QStringLiteral("dictation")},
                       {QStringLiteral("title"), QStringLiteral("T")},
                       {QStringLiteral("date"), 0},
                       {QStringLiteral("duration"), 0},
                       {QStringLiteral("transcript"), QString()},
                       {QStringLiteral("notes"), QString()},
                       {QStringLiteral("status"), QStringLiteral("ready")},
                       {QStringLiteral("audioFiles"), QJsonArray()},
                       {QStringLiteral("completedChunks"), 0}};
}

// The object goes second, behind a good one, so an error has to point to entry 2 and a good start
// does not save the list. Both may carry the same id: the reader does not refuse that.
QByteArray indexOf(const QJsonObject& object)
{
    return QJsonDocument(QJsonArray{minimalObject(), object}).toJson(QJsonDocument::Compact);
}

TEST(LibraryEntryJson, AllTwentyOneFieldsRoundTripThroughTheIndex)
{
    const LibraryEntry entry = fullEntry();
    const auto data = LibraryEntry::listToJson({entry});
    // Stops the test here on failure, as the next line dereferences the result.
    ASSERT_TRUE(data.has_value()) << data.error().toStdString();
    const auto back = LibraryEntry::listFromJson(*data);
    ASSERT_TRUE(back.has_value()) << back.error().toStdString();
    ASSERT_EQ(back->size(), 1);
    EXPECT_TRUE(back->first() == entry);
    EXPECT_EQ(back->first().date, entry.date) << "fractional seconds must survive exactly";

    // The text is parsed again without the entry reader. A round trip alone would miss a mistake
    // that the writer and the reader make alike, such as a wrong key name.
    const QJsonObject object = QJsonDocument::fromJson(*data).array().first().toObject();
    // 10 required keys and 11 optional ones, all of them set in this entry.
    EXPECT_EQ(object.size(), 21);
    EXPECT_EQ(LibraryEntry::unknownKeys(object), QJsonObject()) << "every written key is a known one";
    EXPECT_EQ(object.value(QStringLiteral("id")).toString(), QStringLiteral("6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B"));
    const QJsonObject plan = object.value(QStringLiteral("transcriptionPlan")).toObject();
    const QJsonArray parts = plan.value(QStringLiteral("parts")).toArray();
    EXPECT_EQ(parts[1].toObject().value(QStringLiteral("text")).toString(), QString());
    // Were the key written with an empty text, the pending part would read back as finished.
    EXPECT_FALSE(parts[2].toObject().contains(QStringLiteral("text"))) << "a pending part has no text key";
    const QJsonArray chat = object.value(QStringLiteral("chatMessages")).toArray();
    // The question has id, role, text, date, state and source list: 6 keys. Its absent error is
    // left out and not written as null.
    EXPECT_EQ(chat[0].toObject().size(), 6);
    EXPECT_EQ(chat[0].toObject().value(QStringLiteral("sourceMeetingIDs")).toArray().first().toString(),
              QStringLiteral("6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B"));
    EXPECT_EQ(chat[1].toObject().value(QStringLiteral("sourceMeetingIDs")).toArray().size(), 0)
        << "an empty source list is written as []";
}

TEST(LibraryEntryJson, TextThatStartsWithAByteOrderMarkReadsBackWhole)
{
    LibraryEntry entry = test::makeEntry(LibraryEntry::Kind::rewrite, LibraryEntry::Status::ready,
                                         QChar(0xfeff) + QStringLiteral("pasted from a file"));
    // A text that is nothing but the mark is the sharpest case: a decoder that takes a leading
    // mark for a sign of the encoding would return an empty title.
    entry.title = QString(QChar(0xfeff));
    const auto data = LibraryEntry::listToJson({entry});
    ASSERT_TRUE(data.has_value());
    const auto back = LibraryEntry::listFromJson(*data);
    ASSERT_TRUE(back.has_value()) << back.error().toStdString();
    EXPECT_EQ(back->value(0).transcript, entry.transcript);
    EXPECT_EQ(back->value(0).title, entry.title);
}

TEST(LibraryEntryJson, MinimalEntryHasExactlyTheTenRequiredKeys)
{
    LibraryEntry entry = test::makeEntry(LibraryEntry::Kind::rewrite, LibraryEntry::Status::ready, QStringLiteral("x"));
    const auto object = entry.toJson();
    ASSERT_TRUE(object.has_value());
    QStringList keys = object->keys();
    keys.sort();
    // The full key list is compared, so an optional key written without a value fails the test
    // just as a missing required one does.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("audioFiles"), QStringLiteral("completedChunks"), QStringLiteral("date"),
                                 QStringLiteral("duration"), QStringLiteral("id"), QStringLiteral("kind"),
                                 QStringLiteral("notes"), QStringLiteral("status"), QStringLiteral("title"),
                                 QStringLiteral("transcript")}));
}

TEST(LibraryEntryJson, NullOptionalsReadAsAbsentAndUnknownKeysAreSetApart)
{
    QJsonObject object = minimalObject();
    // The reader takes lower case ids too; further down the same id is written in upper case.
    object.insert(QStringLiteral("id"), QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"));
    // All 11 optional keys, each present with the value null.
    for (const char* key : {"error", "transcriptionModel", "transcriptionPlan", "meetingContext", "sourceApp",
                            "chatMessages", "personalNotes", "proposedNotes", "previousNotes", "noteTemplate",
                            "generatedTitle"})
        object.insert(QLatin1StringView(key), QJsonValue::Null);
    object.insert(QStringLiteral("futureField"), QStringLiteral("from a newer build"));

    const auto entry = LibraryEntry::fromJson(object);
    ASSERT_TRUE(entry.has_value()) << entry.error().toStdString();
    // Each test asks whether a value is present, not whether it is empty: an optional holding an
    // empty string would fail here.
    EXPECT_FALSE(entry->error || entry->transcriptionModel || entry->transcriptionPlan || entry->meetingContext
                 || entry->sourceApp || entry->chatMessages || entry->personalNotes || entry->proposedNotes
                 || entry->previousNotes || entry->noteTemplate || entry->generatedTitle);
    EXPECT_EQ(entry->id.toString(QUuid::WithoutBraces), QStringLiteral("6f1e2d3c-4b5a-4978-8a9b-0c1d2e3f4a5b"));
    const auto written = entry->toJson();
    ASSERT_TRUE(written.has_value());
    // The nulls are not written back either, so only the 10 required keys remain. Whoever wants to
    // keep unknown keys has to take them from `unknownKeys` or from the second argument of
    // `listFromJson`.
    EXPECT_EQ(written->size(), 10) << "the entry value itself carries no unknown key";
    const QJsonObject unknown{{QStringLiteral("futureField"), QStringLiteral("from a newer build")}};
    EXPECT_EQ(LibraryEntry::unknownKeys(object), unknown) << "known keys set to null are not unknown";
    QList<QJsonObject> perEntry;
    ASSERT_TRUE(LibraryEntry::listFromJson(indexOf(object), &perEntry).has_value());
    // One object for each entry, in the order of the list, and an empty one where nothing was
    // unknown. This keeps the positions in step with the entries.
    EXPECT_EQ(perEntry, (QList<QJsonObject>{QJsonObject(), unknown}));
    EXPECT_EQ(written->value(QStringLiteral("id")).toString(), QStringLiteral("6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B"));
    // The date 0 stands for the start of 2001 in UTC, so dates count seconds from there and not
    // from 1970.
    EXPECT_EQ(*ReferenceDate::toDateTime(entry->date), QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
}

TEST(LibraryEntryJson, OneBadEntryMakesTheWholeIndexUnreadable)
{
    // Both helpers start from a new minimal object, so a case holds its own fault and nothing from
    // the case before it.
    auto without = [](const char* key) {
        QJsonObject object = minimalObject();
        object.remove(QLatin1StringView(key));
        return object;
    };
    auto with = [](const char* key, const QJsonValue& value) {
        QJsonObject object = minimalObject();
        object.insert(QLatin1StringView(key), value);
        return object;
    };
    // This message is valid, as the check after the loop shows. The faulty ones below are copies
    // with one value changed or added, so that value is what the reader refuses.
    const QJsonObject goodMessage{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                  {QStringLiteral("role"), QStringLiteral("user")},
                                  {QStringLiteral("text"), QStringLiteral("q")},
                                  {QStringLiteral("date"), 1.5},
                                  {QStringLiteral("state"), QStringLiteral("complete")}};
    QJsonObject badState = goodMessage;
    badState.insert(QStringLiteral("state"), QStringLiteral("thinking"));
    QJsonObject badRole = goodMessage;
    badRole.insert(QStringLiteral("role"), QStringLiteral("system"));
    const QJsonObject planWithoutVersion{{QStringLiteral("prefixTranscript"), QString()},
                                         {QStringLiteral("parts"), QJsonArray()}};
    const QJsonObject partWithoutStart{{QStringLiteral("duration"), 45}};
    QJsonObject badSource = goodMessage;
    badSource.insert(QStringLiteral("sourceMeetingIDs"), QJsonArray{QStringLiteral("not-a-uuid")});
    // The id is missing and the title is a number. The loop below asks both readers for the same
    // message, so they have to stop at the same one of the two faults.
    QJsonObject twoFaults = without("id");
    twoFaults.insert(QStringLiteral("title"), 5);

    // The cases cover missing keys, wrong types, unknown names and faults nested in the plan or
    // the chat. The id in braces matters because QUuid itself parses that form; the entry reader
    // has to refuse it on its own.
    const struct {
        const char* name;
        QJsonObject object;
    } cases[] = {
        {"missing completedChunks", without("completedChunks")},
        {"null title", with("title", QJsonValue::Null)},
        {"unknown status", with("status", QStringLiteral("archived"))},
        {"unknown kind", with("kind", QStringLiteral("podcast"))},
        {"title as number", with("title", 5)},
        {"date as string", with("date", QStringLiteral("2026-01-01"))},
        {"fractional completedChunks", with("completedChunks", 1.5)},
        {"id not a uuid", with("id", QStringLiteral("not-a-uuid"))},
        {"id with braces", with("id", QStringLiteral("{6F1E2D3C-4B5A-4978-8A9B-0C1D2E3F4A5B}"))},
        {"audio file not a string", with("audioFiles", QJsonArray{1})},
        {"sourceApp as number", with("sourceApp", 3)},
        {"chat state unknown", with("chatMessages", QJsonArray{badState})},
        {"chat role unknown", with("chatMessages", QJsonArray{badRole})},
        {"plan without version", with("transcriptionPlan", planWithoutVersion)},
        {"audio files not a list", with("audioFiles", QStringLiteral("dictation.m4a"))},
        {"plan as a list", with("transcriptionPlan", QJsonArray{})},
        {"plan part not an object",
         with("transcriptionPlan", QJsonObject{{QStringLiteral("version"), 2},
                                               {QStringLiteral("prefixTranscript"), QString()},
                                               {QStringLiteral("parts"), QJsonArray{1}}})},
        {"chat message not an object", with("chatMessages", QJsonArray{goodMessage, 1})},
        {"chat source not a uuid", with("chatMessages", QJsonArray{badSource})},
        {"two faults: the earlier member is named", twoFaults},
        {"plan part without start",
         with("transcriptionPlan", QJsonObject{{QStringLiteral("version"), 2},
                                               {QStringLiteral("prefixTranscript"), QString()},
                                               {QStringLiteral("parts"), QJsonArray{partWithoutStart}}})},
    };
    for (const auto& testCase : cases) {
        const auto result = LibraryEntry::listFromJson(indexOf(testCase.object));
        // Ends the test when an entry is accepted, as there would be no error to compare below.
        ASSERT_FALSE(result.has_value()) << testCase.name;
        // The index reader names the fault as the entry reader does.
        EXPECT_EQ(result.error(), LibraryEntry::fromJson(testCase.object, QStringLiteral("Entry 2 of the index")).error())
            << testCase.name;
    }
    // The counterpart to the chat faults above: the same list with a good message is accepted, so
    // those were not refused merely for having a chat.
    EXPECT_TRUE(LibraryEntry::listFromJson(indexOf(with("chatMessages", QJsonArray{goodMessage}))).has_value());
    // The text itself can be at fault too: first valid JSON whose root is an object, then a list
    // that is cut off.
    EXPECT_FALSE(LibraryEntry::listFromJson("{\"not\":\"a list\"}").has_value());
    EXPECT_FALSE(LibraryEntry::listFromJson("[").has_value());
}

// JSON has no notation for infinity or NaN. Written as null they would make a required number
// unreadable, and with it the whole index, so the write has to fail before that.
TEST(LibraryEntryJson, NumbersThatAreNotFiniteFailTheWrite)
{
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    LibraryEntry infiniteDuration = test::makeEntry(LibraryEntry::Kind::meeting, LibraryEntry::Status::saved);
    infiniteDuration.duration = infinity;
    LibraryEntry nanDate = test::makeEntry(LibraryEntry::Kind::meeting, LibraryEntry::Status::saved);
    nanDate.date = nan;
    LibraryEntry nanPart = test::makeEntry(LibraryEntry::Kind::meeting, LibraryEntry::Status::saved);
    // The bad number sits two levels down, in a part of the plan, so the check has to reach nested
    // values and not just the entry's own date and duration.
    nanPart.transcriptionPlan = MeetingTranscriptionPlan{2, QString(), {{0, nan, std::nullopt}}};
    LibraryEntry infiniteChat = test::makeEntry(LibraryEntry::Kind::meeting, LibraryEntry::Status::ready);
    // The same for the date of a chat message, this time with negative infinity.
    infiniteChat.chatMessages = QList<MeetingChatMessage>{
        MeetingChatMessage{QUuid::createUuid(), MeetingChatMessage::Role::user, QStringLiteral("q"), -infinity,
                           MeetingChatMessage::State::complete, std::nullopt, std::nullopt}};
    const LibraryEntry good = test::makeEntry(LibraryEntry::Kind::dictation, LibraryEntry::Status::ready);

    for (const LibraryEntry& bad : {infiniteDuration, nanDate, nanPart, infiniteChat}) {
        EXPECT_FALSE(bad.toJson().has_value());
        // The good entry comes first and must not be returned alone: a partial list would lose the
        // other entry when written.
        EXPECT_FALSE(LibraryEntry::listToJson({good, bad}).has_value()) << "the whole write fails";
    }
}

TEST(LibraryEntryJson, EqualityTellsAbsentFromEmpty)
{
    LibraryEntry a = fullEntry();
    // Copied and not built again, because a second `fullEntry()` would differ in its random chat
    // ids and the checks for inequality would pass for the wrong reason.
    LibraryEntry b = a;
    EXPECT_TRUE(a == b);
    a.personalNotes = std::nullopt;
    // Qt treats a null and an empty QString as equal, so only the optional around it can tell "no
    // notes" from "empty notes".
    b.personalNotes = QString();
    EXPECT_FALSE(a == b);

    LibraryEntry c = fullEntry();
    LibraryEntry d = c;
    (*d.chatMessages)[1].sourceMeetingIDs = std::nullopt;
    EXPECT_FALSE(c == d) << "an empty source list is not an absent one";

    LibraryEntry e = fullEntry();
    LibraryEntry f = e;
    // The third part is the pending one. Giving it an empty text turns it into a finished part in
    // which nothing was said.
    f.transcriptionPlan->parts[2].text = QString();
    EXPECT_FALSE(e == f) << "a pending part differs from a finished empty one";
}

} // namespace
} // namespace kestrelink
