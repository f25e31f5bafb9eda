/*
 * Runs a MeetingChatController against a real LibraryStore on disk, with the AI replaced by
 * streams that the test feeds by hand. A question goes in through send() or ask(); the stream
 * function then records the prompt and keeps the sink. The test yields fragments into that sink
 * and ends it, and deliver() turns the event loop so that the controller sees them. Results are
 * read back from the store through chat(), or from live() while the answer is still growing.
 * Nothing yielded counts as received until the event loop has run, so checks on answer text come
 * after deliver() or a wait.
 */
#include "core/ai/TextStream.h"
#include "core/common/Graphemes.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/notes/MeetingChatContext.h"
#include "core/notes/MeetingChatController.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/library/LibraryFixtures.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Role = MeetingChatMessage::Role;
using State = MeetingChatMessage::State;

// A real library in a temporary folder, answers scripted fragment by fragment, a hand clock.
class MeetingChatControllerTest : public test::XdgTest {
protected:
    // The body runs after every member is built, so both lambdas may use members that are declared
    // below the controller.
    MeetingChatControllerTest()
    {
        // Called once for each question that gets as far as being asked, so the size of prompts
        // doubles as a count of requests, and a refused question must leave it unchanged.
        controller.setStream([this](const QString& prompt) {
            auto [stream, sink] = TextStream::create();
            // The prompt and its sink are stored in the same call, so prompts[i] and sinks[i]
            // belong to the same question.
            prompts.append(prompt);
            sinks.push_back(sink);
            // The move is needed because a structured binding is not moved implicitly on return,
            // and the stream has a single owner. The sink is copied above, so test and stream
            // share it.
            return std::move(stream);
        });
        // Time stands still unless a test adds to now, which makes the save intervals exact
        // however slow the machine is.
        controller.setClock([this] { return now; });
    }

    // Stores a ready meeting and returns its new id. An empty transcript makes a meeting that
    // cannot be asked about.
    QUuid addMeeting(const QString& title, const QString& transcript, double date = 800000000)
    {
        LibraryEntry entry;
        entry.id = QUuid::createUuid();
        entry.kind = LibraryEntry::Kind::meeting;
        entry.status = LibraryEntry::Status::ready;
        entry.title = title;
        entry.date = date;
        entry.transcript = transcript;
        // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function
        // returning an id does not allow.
        EXPECT_TRUE(store.upsert(entry));
        return entry.id;
    }

    // Reads a fresh copy from the store at each call. An unknown entry and an entry without a chat
    // both give an empty list, so check the size before using first() or last() where a message is
    // not certain.
    QList<MeetingChatMessage> chat(const QUuid& id) const
    {
        return test::entryOf(store, id).value_or(LibraryEntry()).chatMessages.value_or(QList<MeetingChatMessage>());
    }

    // Lets the scripted stream deliver what its sink was given.
    static void deliver() { test::spinEventLoop(20ms); }

    // Asks and waits for the answer's stream: the meetings in scope are read first, in a later
    // turn. False when the question was refused or no stream started.
    bool ask(const QString& question, const QUuid& entry, bool retry = false,
             const std::optional<QList<QUuid>>& meetings = std::nullopt)
    {
        // Sinks of earlier questions stay in the vector, so a new stream shows only as growth
        // beyond this count.
        const size_t before = sinks.size();
        if (!controller.send(question, entry, retry, meetings))
            return false;
        // The wait also ends when the controller gives up, so a question that fails before its
        // stream starts returns quickly instead of running into the timeout. The second test then
        // tells the two outcomes apart.
        return test::waitUntil([&] { return sinks.size() > before || !controller.isResponding(entry); })
               && sinks.size() > before;
    }

    // Declaration order matters from here on: the store and the defaults take their paths from the
    // folder, the controller takes the store and the settings, and the meeting at the end is
    // written into the store.
    QTemporaryDir folder;
    LibraryStore store{folder.path()};
    UserDefaults defaults{u"chat"_s, folder.path() + u"/settings"_s};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    MeetingChatController controller{store, nullptr, settings};
    std::chrono::steady_clock::time_point now{std::chrono::seconds(100)};
    QStringList prompts;
    std::vector<std::shared_ptr<TextStreamSink>> sinks;
    // Each test starts with exactly this one meeting in the library.
    const QUuid meeting = addMeeting(u"Weekly sync"_s, u"[00:01] We agreed to ship on Friday."_s);
};

// Two tables split the refusals by when they are known: the first kind comes back as an error from
// send(), the second is accepted and settles only after the event loop has run.
TEST_F(MeetingChatControllerTest, RefusalsSayWhyAndChangeNothing)
{
    // The null string leaves the transcript empty, which is what makes this entry refusable.
    const QUuid untranscribed = addMeeting(u"Later"_s, QString());
    const QUuid answered = addMeeting(u"Answered"_s, u"[00:01] text"_s);
    ASSERT_TRUE(ask(u"Question"_s, answered));
    sinks.back()->yield(u"Answer"_s);
    sinks.back()->finish();
    deliver();
    const QUuid asked = addMeeting(u"Asked"_s, u"[00:01] text"_s);
    // Gives this entry a chat that ends with a question and no answer, by borrowing the user
    // message of the answered meeting. There is then no failed or stopped answer for a retry to
    // replace.
    LibraryEntry withQuestion = *test::entryOf(store, asked);
    withQuestion.chatMessages = QList<MeetingChatMessage>{chat(answered).first()};
    ASSERT_TRUE(store.upsert(withQuestion));
    const QUuid running = addMeeting(u"Running"_s, u"[00:01] text"_s);
    // This stream is never ended, so the entry stays busy for the whole test, and the last check
    // can show that the refusals around it did not disturb it.
    ASSERT_TRUE(ask(u"Busy?"_s, running));

    // Refused at once, with the reason the chat shows.
    const struct {
        const char* what;
        QString question;
        QUuid entry;
        std::optional<QList<QUuid>> meetings;
        QString reason;
    } refused[] = {
        {"blank question", u"  \n\t "_s, meeting, std::nullopt, MeetingChatController::emptyQuestionText},
        {"no such entry", u"Hi"_s, QUuid::createUuid(), std::nullopt, MeetingChatController::noTranscriptText},
        {"no transcript", u"Hi"_s, untranscribed, std::nullopt, MeetingChatController::noTranscriptText},
        {"no transcript, other meetings in scope", u"Hi"_s, untranscribed, QList<QUuid>{meeting},
         MeetingChatController::noTranscriptText},
        {"answer already running", u"Again"_s, running, std::nullopt, MeetingChatController::stillAnsweringText},
    };
    // The fourth row shows that the entry holding the chat needs a transcript of its own, even
    // when the scope names another meeting that has one.
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        // The whole entry is compared and not just its chat, so a refusal may not alter any
        // compared field. For the unknown id the comparison shows that no entry was created.
        const std::optional<LibraryEntry> before = test::entryOf(store, c.entry);
        const qsizetype started = prompts.size();
        const auto sent = controller.send(c.question, c.entry, false, c.meetings);
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.reason);
        // Lets anything queued by mistake run before the checks; without it a late write or
        // request would go unseen.
        deliver();
        EXPECT_EQ(test::entryOf(store, c.entry), before);
        EXPECT_EQ(prompts.size(), started);
    }
    // Known only once the entry and its meetings are read: nothing is asked, and the entry's
    // chat stays as it was, or ends with the reason.
    const struct {
        const char* what;
        QUuid entry;
        bool retry;
        std::optional<QList<QUuid>> meetings;
    } later[] = {
        {"retry without messages", meeting, true, std::nullopt},
        {"retry after a complete answer", answered, true, std::nullopt},
        {"retry after a question", asked, true, std::nullopt},
    };
    for (const auto& c : later) {
        SCOPED_TRACE(c.what);
        const std::optional<LibraryEntry> before = test::entryOf(store, c.entry);
        const qsizetype started = prompts.size();
        // The empty question is accepted here because a retry takes its text from the stored chat.
        // Whether there is something to retry is found out later, so send() succeeds and the entry
        // then simply stops responding.
        EXPECT_TRUE(controller.send(QString(), c.entry, c.retry, c.meetings));
        EXPECT_TRUE(test::waitUntil([&] { return !controller.isResponding(c.entry); }));
        EXPECT_EQ(test::entryOf(store, c.entry), before);
        EXPECT_EQ(prompts.size(), started);
    }
    const qsizetype started = prompts.size();
    // The entry itself has a transcript, but the scope names only a meeting without one and an id
    // that does not exist. An explicit scope is not widened to the entry, so no meeting is left to
    // ask about.
    ASSERT_TRUE(controller.send(u"Hi"_s, meeting, false, QList<QUuid>{untranscribed, QUuid::createUuid()}));
    EXPECT_TRUE(test::waitUntil([&] { return !controller.isResponding(meeting); }));
    EXPECT_EQ(prompts.size(), started) << "no meeting in scope has a transcript: nothing is asked";
    // Unlike the retries above, this question was a real one, so the chat keeps it and the reason
    // is stored on the answer below it.
    EXPECT_EQ(chat(meeting).last().state, State::failed);
    EXPECT_EQ(chat(meeting).last().error, MeetingChatController::noMeetingText);
    EXPECT_TRUE(controller.isResponding(running));
}

// The question is written without waiting for the disk. A library that turns out unable to
// write it (a folder where library.json belongs) ends the answer as failed with the reason and
// Retry, never thinking for good; the next question is refused and says why.
TEST_F(MeetingChatControllerTest, AFailedSaveEndsTheAnswerAsFailedAndTheNextQuestionSaysWhy)
{
    // The library is already in memory at this point. Putting a folder in the file's place makes
    // the next write fail while the meeting can still be found and asked about.
    ASSERT_TRUE(QFile::remove(folder.filePath(u"library.json"_s)));
    ASSERT_TRUE(QDir(folder.path()).mkdir(u"library.json"_s));
    // send() and not ask(): the failed save may end the answer before any stream starts, and ask()
    // would report that as false.
    ASSERT_TRUE(controller.send(u"Hi"_s, meeting));
    ASSERT_TRUE(test::waitUntil([&] { return !controller.isResponding(meeting); })) << "the answer went on";
    ASSERT_TRUE(store.storageError().has_value());
    // Whether a stream had started by the time the save failed is left open, so the loop may run
    // zero times, but one that did start must be cancelled.
    for (const auto& sink : sinks)
        EXPECT_TRUE(sink->isCancelled());
    EXPECT_FALSE(controller.live(meeting));
    const QList<MeetingChatMessage> kept = chat(meeting);
    ASSERT_EQ(kept.size(), 2) << "the question and its answer stay in the chat shown";
    // The failure is looked up by the id of the answer, the second of the two messages.
    EXPECT_EQ(controller.unsavedFailure(kept[1].id), store.storageError());

    // By now the storage error is known, so the refusal comes straight from send() with the
    // store's own words, and no message is added to the chat.
    const auto again = controller.send(u"Again"_s, meeting);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), *store.storageError());
    EXPECT_EQ(chat(meeting), kept);
    EXPECT_FALSE(controller.isResponding(meeting));
}

// A question over several meetings waits for every one of them while library.json cannot be
// read: it is answered over all it names once the file reads, never over the few at hand.
TEST_F(MeetingChatControllerTest, AQuestionWaitsForItsScopeAndSaysHowManyMeetingsItUsed)
{
    // A library of its own, opened afresh: none of its meetings is at hand.
    QTemporaryDir other;
    // Keeps the order in which the meetings were written. The source numbers in the prompt are
    // checked against it below.
    QList<QUuid> scope;
    {
        // The writer goes away at the end of this block, before another store opens the folder, so
        // the second store can learn of these meetings only from the file.
        LibraryStore writer(other.path());
        for (int i = 0; i < 6; ++i) {
            LibraryEntry entry = *test::entryOf(store, meeting);
            entry.id = QUuid::createUuid();
            // The title numbers run one behind the source numbers: index 0 is Weekly sync and
            // becomes [M1], index 1 is Meeting 1 and becomes [M2].
            entry.title = i == 0 ? u"Weekly sync"_s : u"Meeting %1"_s.arg(i);
            entry.transcript = u"[00:01] notes %1"_s.arg(i);
            ASSERT_TRUE(writer.upsert(entry));
            scope.append(entry.id);
        }
    }
    // Hides the fixture's meeting of the same name. From here on the name means the first of the
    // six, in the other library.
    const QUuid meeting = scope.first();
    const QString index = QDir(other.path()).filePath(u"library.json"_s);
    LibraryStore fresh(other.path());
    MeetingChatController waiting(fresh, nullptr, settings);
    QStringList asked;
    std::vector<std::shared_ptr<TextStreamSink>> streams;
    waiting.setStream([&](const QString& prompt) {
        auto [stream, sink] = TextStream::create();
        asked.append(prompt);
        streams.push_back(sink);
        return std::move(stream);
    });
    // The full content is kept so that the file can be put back. Half of a JSON array does not
    // parse, which looks like another program caught in the middle of writing.
    const QByteArray whole = test::readAll(index);
    ASSERT_TRUE(test::writeAll(index, whole.left(whole.size() / 2)));
    // The question must not be sent before the store has noticed the broken file, or it could be
    // answered from an index that still read well.
    ASSERT_TRUE(test::waitUntil([&] { return fresh.waitsForIndex(); }));

    // Accepted although none of the meetings can be read yet; the controller holds the question
    // instead of refusing it.
    ASSERT_TRUE(waiting.send(u"Across them"_s, meeting, false, scope));
    // Nothing signals that a request was not made, so the test gives a wrong one 300 ms to appear.
    test::spinEventLoop(300ms);
    EXPECT_TRUE(asked.isEmpty()) << "asked before the meetings could be read";
    EXPECT_TRUE(waiting.isResponding(meeting));
    ASSERT_TRUE(test::writeAll(index, whole));
    ASSERT_TRUE(test::waitUntil([&] { return !asked.isEmpty(); }));
    // Starts at 1 because index 0 has a different title. For i = 1 the text looked for is "SOURCE
    // [M2]: Meeting 1 (".
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(asked[0].contains(u"SOURCE [M%1]: Meeting %2 ("_s.arg(i + 1).arg(i))) << i;
    // All six meetings were used, so there is nothing to tell the user about the scope.
    EXPECT_FALSE(waiting.scopeNote(test::entryOf(fresh, meeting)->chatMessages->last().id));
    // Ends the open answer, since a second question to an entry that is still responding would be
    // refused.
    waiting.stop(meeting);

    // A meeting that left the library meanwhile: the answer says how many it used.
    ASSERT_TRUE(fresh.trash(scope[2]));
    ASSERT_TRUE(waiting.send(u"And now?"_s, meeting, false, scope));
    ASSERT_TRUE(test::waitUntil([&] { return asked.size() == 2; }));
    const MeetingChatMessage answer = test::entryOf(fresh, meeting)->chatMessages->last();
    // The stored sources list what was really used: five of the six, without the trashed one. The
    // note below draws the same line between used and asked about.
    EXPECT_EQ(answer.sourceMeetingIDs->size(), 5);
    EXPECT_FALSE(answer.sourceMeetingIDs->contains(scope[2]));
    ASSERT_TRUE(waiting.scopeNote(answer.id).has_value());
    EXPECT_TRUE(waiting.scopeNote(answer.id)->startsWith(u"Answered from 5 of the 6 meetings asked about"_s));
    waiting.stop(meeting);
}

// A question asked while another program has "library.json" removed or half written is
// answered: its answer is kept, never left thinking, and written with the question once the
// file reads again.
TEST_F(MeetingChatControllerTest, AQuestionAskedWhileTheLibraryFileCannotBeReadIsAnsweredAndWrittenLater)
{
    const QString index = folder.filePath(u"library.json"_s);
    // The second pass starts from the file repaired by the first, so the chat already holds two
    // messages then. That is why sizes are compared with before and not with fixed numbers.
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed" : "half written");
        const QByteArray whole = test::readAll(index);
        if (removed)
            ASSERT_TRUE(QFile::remove(index));
        else
            ASSERT_TRUE(test::writeAll(index, whole.left(whole.size() / 2)));
        // Waits until the store has seen the damage, so that the question is asked during the
        // outage and not just ahead of it.
        ASSERT_TRUE(test::waitUntil([&] { return store.storageError().has_value(); }));
        const qsizetype before = chat(meeting).size();

        // The stream starts without the file because this store already holds the meeting in
        // memory, unlike the freshly opened one in the test above.
        ASSERT_TRUE(ask(u"When do we ship?"_s, meeting));
        deliver();
        ASSERT_TRUE(controller.isResponding(meeting)) << "the question is not cancelled";
        EXPECT_FALSE(sinks.back()->isCancelled());
        sinks.back()->yield(u"On Friday."_s);
        sinks.back()->finish();
        deliver();
        EXPECT_FALSE(controller.isResponding(meeting));
        ASSERT_EQ(chat(meeting).size(), before + 2);
        EXPECT_EQ(chat(meeting).last().state, State::complete);
        EXPECT_EQ(chat(meeting).last().text, u"On Friday."_s);
        // In the removed pass the file must still be absent: writing it now would get in the way
        // of the program that took it away.
        EXPECT_EQ(QFileInfo::exists(index), !removed) << "nothing is written meanwhile";

        // The content put back is older than the chat and lacks the new question and answer. The
        // store has to add them to what it reads and not take the file as the last word.
        ASSERT_TRUE(test::writeAll(index, whole));
        ASSERT_TRUE(test::waitUntil([&] { return !store.hasUnwrittenChanges(); }));
        EXPECT_FALSE(store.storageError().has_value());
        // Parsed from the file itself and not asked of the store, which would show the answer from
        // memory even if it had never been written.
        const QJsonArray onDisk = QJsonDocument::fromJson(test::readAll(index)).array();
        ASSERT_EQ(onDisk.size(), 1);
        const auto written = LibraryEntry::fromJson(onDisk.first().toObject());
        ASSERT_TRUE(written.has_value());
        ASSERT_EQ(written->chatMessages.value_or(QList<MeetingChatMessage>()).size(), before + 2);
        EXPECT_EQ(written->chatMessages->last().state, State::complete);
        EXPECT_EQ(written->chatMessages->last().text, u"On Friday."_s);
    }
}

// Follows one answer from question to end and compares live(), which shows each fragment at once,
// with the stored text, which lags behind by design.
TEST_F(MeetingChatControllerTest, StreamsAnAnswerSavingItAtMostTwiceASecond)
{
    QList<QUuid> changes;
    // Connected before the question is asked, so that the change announcing the start of the
    // answer is counted too.
    QObject::connect(&controller, &MeetingChatController::liveChanged, [&](const QUuid& id) { changes.append(id); });
    ASSERT_TRUE(ask(u"  What was agreed?\n"_s, meeting));
    EXPECT_TRUE(controller.isResponding(meeting));
    // An empty text means the answer is running with nothing received yet; once it has ended,
    // live() holds no value at all.
    EXPECT_EQ(controller.live(meeting), QString());
    QList<MeetingChatMessage> messages = chat(meeting);
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].role, Role::user);
    // The spaces and the line break around the question are trimmed before it is stored and sent.
    EXPECT_EQ(messages[0].text, u"What was agreed?"_s);
    EXPECT_EQ(messages[0].state, State::complete);
    EXPECT_EQ(messages[0].sourceMeetingIDs, QList<QUuid>{meeting});
    EXPECT_EQ(messages[1].role, Role::assistant);
    EXPECT_EQ(messages[1].state, State::responding);
    EXPECT_EQ(messages[1].text, QString());
    EXPECT_EQ(messages[1].sourceMeetingIDs, QList<QUuid>{meeting});
    ASSERT_EQ(prompts.size(), 1);
    // The conversation closes with the user's question, so the empty answer already stored in the
    // chat is not sent along as a turn.
    EXPECT_TRUE(prompts[0].endsWith(u"\"text\":\"What was agreed?\"}]"_s + MeetingChatController::citationRule));
    EXPECT_TRUE(prompts[0].contains(u"SOURCE [M1]: Weekly sync ("_s));

    // (elapsed since the last save, fragment, the stored text after it)
    const struct {
        std::chrono::milliseconds after;
        const char* fragment;
        const char* stored;
    } steps[] = {
        {200ms, "Ship", ""}, {300ms, " on", ""},          // 0.5 s exactly is not more than 0.5 s
        {100ms, " Friday", "Ship on Friday"},             // 0.6 s
        {400ms, ".", "Ship on Friday"},                   // 0.4 s since that save
        {200ms, "\n\nOwner: Ana", "Ship on Friday.\n\nOwner: Ana"},
    };
    QString received;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.fragment);
        // The clock moves before the fragment is delivered, because the controller compares the
        // time at the moment the fragment arrives.
        now += step.after;
        sinks[0]->yield(QString::fromUtf8(step.fragment));
        deliver();
        received += QString::fromUtf8(step.fragment);
        EXPECT_EQ(controller.live(meeting), received);
        // A save writes the whole text so far. The third step therefore stores "Ship on Friday" in
        // one go, including the two fragments that came too early for a save of their own.
        EXPECT_EQ(chat(meeting)[1].text, QString::fromUtf8(step.stored));
        EXPECT_EQ(chat(meeting)[1].state, State::responding);
    }
    // The last fragment is due a save of its own, which comes after the end and must not
    // take the answer back to responding.
    now += 600ms;
    sinks[0]->yield(u" Done"_s);
    sinks[0]->finish();
    deliver();
    messages = chat(meeting);
    EXPECT_EQ(messages[1].text, received + u" Done"_s) << "the end is always saved";
    EXPECT_EQ(messages[1].state, State::complete);
    EXPECT_FALSE(messages[1].error);
    EXPECT_FALSE(controller.isResponding(meeting));
    EXPECT_FALSE(controller.live(meeting));
    // Six fragments are the five steps plus " Done", which is announced separately although it is
    // delivered together with the end.
    EXPECT_EQ(changes.size(), 1 + 6 + 1) << "start, each fragment, end";
}

// The same meeting is used for each case, which also shows that a failed answer does not block the
// next question.
TEST_F(MeetingChatControllerTest, EndsWithoutTextOrWithAnErrorAsFailed)
{
    const struct {
        const char* what;
        // In the blank row the whitespace is kept as it arrived but does not count as an answer,
        // so it fails with the same message as no text at all.
        QStringList fragments;
        std::optional<AIServiceError> error;
        QString text;
        QString message;
    } cases[] = {
        {"nothing", {}, std::nullopt, QString(), MeetingChatController::emptyAnswerText},
        {"blank", {u" "_s, u"\n\n "_s}, std::nullopt, u" \n\n "_s, MeetingChatController::emptyAnswerText},
        {"error after text", {u"Half an"_s}, AIServiceError::rateLimited(std::nullopt), u"Half an"_s,
         AIServiceError::rateLimited(std::nullopt).errorDescription()},
        {"error at once", {}, AIServiceError::noAPIKey(), QString(), AIServiceError::noAPIKey().errorDescription()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(ask(u"Question"_s, meeting));
        for (const QString& fragment : c.fragments)
            sinks.back()->yield(fragment);
        // A stream ends in one way only, by error or normally. After an error the text received so
        // far stays beside the error's description.
        if (c.error)
            sinks.back()->fail(*c.error);
        else
            sinks.back()->finish();
        deliver();
        const MeetingChatMessage answer = chat(meeting).last();
        EXPECT_EQ(answer.state, State::failed);
        EXPECT_EQ(answer.text, c.text);
        EXPECT_EQ(answer.error, c.message);
        EXPECT_FALSE(controller.isResponding(meeting));
        EXPECT_FALSE(controller.live(meeting));
    }
}

TEST_F(MeetingChatControllerTest, RetryAsksTheLastQuestionAgainOverItsMeetings)
{
    const QUuid other = addMeeting(u"Planning"_s, u"[00:02] Budget talk"_s);
    // The entry holding the chat comes second in its own scope, so the checks below can tell the
    // given order from one that puts the open meeting first.
    ASSERT_TRUE(ask(u"Compare them"_s, meeting, false, QList<QUuid>{other, meeting}));
    sinks.back()->yield(u"Partial"_s);
    sinks.back()->fail(AIServiceError::serverError(500));
    deliver();
    ASSERT_EQ(chat(meeting).last().state, State::failed);

    // Both the text and the scope passed here differ from the stored question. The retry must
    // ignore them and ask "Compare them" over both meetings again.
    ASSERT_TRUE(ask(u"ignored"_s, meeting, true, QList<QUuid>{meeting}));
    const QList<MeetingChatMessage> messages = chat(meeting);
    ASSERT_EQ(messages.size(), 2) << "the failed answer goes, the question stays once";
    EXPECT_EQ(messages[0].text, u"Compare them"_s);
    EXPECT_EQ(messages[1].state, State::responding);
    EXPECT_EQ(messages[1].sourceMeetingIDs, (QList<QUuid>{other, meeting}));
    EXPECT_TRUE(prompts.last().contains(u"SOURCE [M1]: Planning"_s));
    EXPECT_TRUE(prompts.last().contains(u"SOURCE [M2]: Weekly sync"_s));
    EXPECT_FALSE(prompts.last().contains(u"ignored"_s));
    // The failed answer is dropped before the prompt is built, so its partial text does not reach
    // the model as an earlier turn.
    EXPECT_FALSE(prompts.last().contains(u"Partial"_s));

    // Stopped answers are retried too.
    controller.stop(meeting);
    EXPECT_TRUE(ask(QString(), meeting, true));
    // Still one question and one answer: the stopped answer is replaced and not followed by
    // another.
    EXPECT_EQ(chat(meeting).size(), 2);
}

TEST_F(MeetingChatControllerTest, StopKeepsTheTextAndIgnoresWhatComesLater)
{
    ASSERT_TRUE(ask(u"Question"_s, meeting));
    sinks[0]->yield(u"So far"_s);
    // The text has to reach the controller before stop(); a fragment still waiting in the event
    // loop would count as coming later.
    deliver();
    controller.stop(meeting);
    // No event loop turn lies between stop() and these checks, so both the state and the
    // cancelling must take effect inside the call.
    EXPECT_FALSE(controller.isResponding(meeting)) << "at once";
    EXPECT_TRUE(sinks[0]->isCancelled());
    sinks[0]->yield(u" and later"_s);
    sinks[0]->finish();
    deliver();
    const MeetingChatMessage answer = chat(meeting).last();
    EXPECT_EQ(answer.state, State::stopped);
    EXPECT_EQ(answer.text, u"So far"_s);
    EXPECT_FALSE(answer.error);
    EXPECT_FALSE(controller.live(meeting));

    // A new answer is not touched by the old stream either.
    ASSERT_TRUE(ask(u"Next"_s, meeting));
    // The first sink is still held by the test and belongs to the stopped answer. The new answer
    // has its own sink, sinks[1], which has sent nothing, so live() must stay empty.
    sinks[0]->yield(u"stale"_s);
    deliver();
    EXPECT_EQ(controller.live(meeting), QString());
}

TEST_F(MeetingChatControllerTest, TwoEntriesAnswerAtOnce)
{
    const QUuid other = addMeeting(u"Other"_s, u"[00:01] other"_s);
    ASSERT_TRUE(ask(u"One"_s, meeting));
    ASSERT_TRUE(ask(u"Two"_s, other));
    // Only an entry that is itself responding refuses a question; the other entry was free to
    // start while this one ran.
    EXPECT_FALSE(controller.send(u"Three"_s, meeting));
    // The fragments are interleaved, and only the second stream is ended, so text or an ending
    // sent to the wrong entry would show.
    sinks[1]->yield(u"B"_s);
    sinks[0]->yield(u"A"_s);
    sinks[1]->finish();
    deliver();
    EXPECT_EQ(chat(other).last().state, State::complete);
    EXPECT_EQ(chat(other).last().text, u"B"_s);
    EXPECT_TRUE(controller.isResponding(meeting));
    EXPECT_EQ(controller.live(meeting), u"A"_s);
}

TEST_F(MeetingChatControllerTest, KeepsTwentyMeetingsInTheirOrder)
{
    // Builds 25 meetings in which the index equals the number in the title, except for index 0,
    // the fixture's Weekly sync.
    QList<QUuid> ids{meeting};
    for (int i = 1; i < 25; ++i)
        ids.append(addMeeting(u"Meeting %1"_s.arg(i), u"[00:01] notes %1"_s.arg(i)));
    const QUuid deleted = ids[3];
    ASSERT_TRUE(store.trash(deleted));
    LibraryEntry untranscribed = *test::entryOf(store, ids[5]);
    untranscribed.transcript.clear();
    ASSERT_TRUE(store.upsert(untranscribed));

    ASSERT_TRUE(ask(u"Across all"_s, meeting, false, ids));
    // The limit of twenty is applied first and the unusable meetings are dropped afterwards.
    // Indexes 3 and 5 fall out, leaving 18, and meetings 20 to 24 do not move up to fill the gaps.
    QList<QUuid> expected = ids.mid(0, 20);
    expected.removeAll(deleted);
    expected.removeAll(untranscribed.id);
    const QList<MeetingChatMessage> messages = chat(meeting);
    EXPECT_EQ(messages[0].sourceMeetingIDs, expected);
    EXPECT_EQ(messages[1].sourceMeetingIDs, expected);
    // With index 3 gone, Meeting 4 takes the fourth place. Meeting 19 has two gaps before it and
    // so moves from the twentieth place to the eighteenth.
    EXPECT_TRUE(prompts[0].contains(u"SOURCE [M4]: Meeting 4 ("_s)) << "numbers follow the meetings kept";
    EXPECT_TRUE(prompts[0].contains(u"SOURCE [M18]: Meeting 19 ("_s));
    EXPECT_FALSE(prompts[0].contains(u"[M19]"_s));
    EXPECT_FALSE(prompts[0].contains(u"Meeting 20"_s));
}

TEST_F(MeetingChatControllerTest, TheOnDeviceModelGetsCompactBudgets)
{
    QString longTranscript;
    // Far more text than the larger of the two evidence budgets, so both providers have to cut it.
    while (longTranscript.size() < 60000)
        longTranscript += u"[12:34] Someone talks about the plan at some length.\n"_s;
    LibraryEntry entry = *test::entryOf(store, meeting);
    entry.transcript = longTranscript;
    for (int i = 0; i < 4; ++i) {
        MeetingChatMessage m;
        m.id = QUuid::createUuid();
        // Even turns are questions and odd ones answers, so the chat ends with an answer and the
        // new question follows it naturally.
        m.role = i % 2 ? Role::assistant : Role::user;
        m.text = QString(2000, QLatin1Char(i % 2 ? 'a' : 'q'));
        m.sourceMeetingIDs = QList<QUuid>{meeting};
        entry.chatMessages = entry.chatMessages.value_or(QList<MeetingChatMessage>()) << m;
    }
    ASSERT_TRUE(store.upsert(entry));

    const struct {
        // The order of the rows counts: the question asked in the first stays in the chat and adds
        // its 5 characters to the history expected in the second, 8000 + 5 + 5 = 8010.
        AIProvider provider;
        qsizetype evidence;
        qsizetype history;
    } cases[] = {
        {AIProvider::appleOnDevice, 4000, 3000},
        // Everything fits: four turns, the first question and, now, the second one.
        {AIProvider::claude, 20000, 4 * 2000 + 5 + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(rawValue(c.provider).toStdString());
        settings.setSelectedProvider(c.provider);
        ASSERT_TRUE(ask(u"Plan?"_s, meeting));
        // The prompt is already recorded, so the answer can be stopped without text. That frees
        // the entry for the next row and adds no characters to the history.
        controller.stop(meeting);
        const QString prompt = prompts.last();
        const qsizetype header = prompt.indexOf(MeetingChatContext::conversationHeader);
        // The evidence is what lies between the system text and the conversation header, measured
        // in graphemes and not in UTF-16 units.
        const qsizetype evidence = graphemeCount(prompt.mid(MeetingChatContext::systemText.size(),
                                                            header - MeetingChatContext::systemText.size()));
        EXPECT_LE(evidence, c.evidence);
        // The lower bound keeps the test from passing when hardly any transcript is sent.
        EXPECT_GT(evidence, c.evidence / 2);
        const QString json = prompt.mid(header + MeetingChatContext::conversationHeader.size());
        qsizetype history = 0;
        // The citation rule follows the JSON array directly and has to be cut off before the rest
        // can be parsed.
        for (const QJsonValue& turn :
             QJsonDocument::fromJson(json.chopped(MeetingChatController::citationRule.size()).toUtf8()).array())
            history += turn.toObject()[u"text"_s].toString().size();
        EXPECT_EQ(history, c.history);
    }
}

// Builds its own objects instead of using the fixture, because the controller must be destroyed
// while the store lives on to be looked at.
TEST(MeetingChatControllerLifetimeTest, GoingAwayStopsItsAnswers)
{
    test::TempXdg xdg;
    QTemporaryDir folder;
    LibraryStore store(folder.path());
    UserDefaults defaults(u"chat"_s, folder.path() + u"/settings"_s);
    NotificationCenter notifications;
    SettingsManager settings(defaults, notifications);
    LibraryEntry entry;
    entry.id = QUuid::createUuid();
    entry.kind = LibraryEntry::Kind::meeting;
    entry.transcript = u"[00:01] text"_s;
    ASSERT_TRUE(store.upsert(entry));
    // Declared outside the block so that the sink can still be asked about its state after the
    // controller is gone.
    std::shared_ptr<TextStreamSink> sink;
    {
        MeetingChatController controller(store, nullptr, settings);
        controller.setStream([&](const QString&) {
            auto [stream, producer] = TextStream::create();
            sink = producer;
            return std::move(stream);
        });
        ASSERT_TRUE(controller.send(u"Question"_s, entry.id));
        // The stream starts in a later turn of the event loop, so the sink is still null right
        // after send().
        ASSERT_TRUE(test::waitUntil([&] { return sink != nullptr; }));
        sink->yield(u"Partial"_s);
        test::spinEventLoop(20ms);
    }
    EXPECT_TRUE(sink->isCancelled());
    test::spinEventLoop(20ms);
    // The destructor has to leave a finished state behind. An answer stored as responding would
    // have no controller left to end it.
    const MeetingChatMessage answer = test::entryOf(store, entry.id)->chatMessages->last();
    EXPECT_EQ(answer.state, State::stopped);
    EXPECT_EQ(answer.text, u"Partial"_s);
}

} // namespace
} // namespace kestrelink
