/*
 * Drives an AssistantSession through scripted doubles and checks the prompts it sends, the phases
 * it enters and the text it shows. The fixture hands each session the same stream, transcription
 * and scheduler doubles, so a test plays the model through streams.last(), the recogniser through
 * transcription.answer() and the clock through the scheduler. A run records its request at once,
 * but fragments reach the session when the event loop turns, hence the usual order of run, yield,
 * finish, deliver, assert. Sessions made in one test share the doubles, so request counts and
 * back() span all of them.
 */
#include "core/assistant/AssistantSession.h"
#include "core/common/Graphemes.h"
#include "tests/assistant/AssistantTestDoubles.h"
#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace kestrelink;
using namespace kestrelink::test;
using Phase = AssistantSession::Phase;
using Mode = AssistantSession::Mode;

namespace {

// The leading period closes the instruction it is appended to: "Fix" goes out as "Fix. Only return
// the result, nothing else."
const QString kOnlyResult = QStringLiteral(". Only return the result, nothing else.");

class AssistantSessionTest : public ::testing::Test {
protected:
    // The doubles are passed with std::ref so that the session calls the fixture's own objects.
    // Passed by value, the requests would be recorded in a copy and the test would see none.
    std::unique_ptr<AssistantSession> makeSession(Mode mode, bool withDictation = true)
    {
        AssistantSession::DictationProvider dictation;
        // Without this assignment the provider stays empty, which the session reports as
        // "Dictation is not configured."
        if (withDictation)
            dictation = std::ref(transcription);
        return std::make_unique<AssistantSession>(
            std::move(mode), QStringLiteral("Editor"), std::chrono::milliseconds(40),
            std::ref(streams), dictation,
            [this](const QString& text) { composed.push_back(text); }, scheduler);
    }
    // Lets queued stream deliveries reach the session.
    void deliver() { QCoreApplication::processEvents(); QCoreApplication::processEvents(); }
    // Counts up before naming, giving take-1.m4a, take-2.m4a and so on, so that a test can tell
    // which recording was deleted. The content is a dummy because PendingTranscription does not
    // read it; the local QFile closes the file on return.
    QString audioFile()
    {
        const QString path = dir.filePath(QStringLiteral("take-%1.m4a").arg(++files));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("audio");
        return path;
    }

    ScriptedStreams streams;
    PendingTranscription transcription;
    ManualScheduler scheduler;
    // Texts the session passed to its compose callback, in order of arrival.
    std::vector<QString> composed;
    QTemporaryDir dir;
    int files = 0;
};

// The result has `count` graphemes only if neighbouring copies do not merge. That holds for both
// inputs used here: flags pair up two code points at a time, and a combining mark stays with the
// letter before it.
QString repeated(const QString& grapheme, int count)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += grapheme;
    return text;
}

} // namespace

// Pins both limits from either side: 30000 characters of selection pass and 30001 fail; 38000
// characters of whole request pass and 38001 fail. The inputs are far longer in UTF-16 units, so a
// limit counted with QString::size() would refuse the passing cases too: 30000 flags are 120000
// units.
TEST_F(AssistantSessionTest, LengthLimitsCountUserPerceivedCharacters)
{
    const QString flag = QStringLiteral("🇩🇪");      // two code points, four UTF-16 units
    const QString accented = QStringLiteral("e\u0301"); // a letter and a combining mark
    // The suffix counts towards the request limit. It has 39 characters, so the longest
    // instruction that passes is 38000 - 39 = 37961.
    const qsizetype suffix = graphemeCount(kOnlyResult);

    struct Case {
        const char* name;
        Mode mode;
        QString instruction;
        bool sent;
        // Compared only for cases that are refused.
        QString message;
    };
    const std::vector<Case> cases = {
        {"selection at the limit", Mode::transform(repeated(flag, 30000)), QStringLiteral("Fix"), true, {}},
        {"selection one over", Mode::transform(repeated(flag, 30001)), QStringLiteral("Fix"), false,
         QStringLiteral("Selection is too long (30001 characters). Select a smaller passage.")},
        {"request at the limit", Mode::compose(), repeated(accented, int(38000 - suffix)), true, {}},
        {"request one over", Mode::compose(), repeated(accented, int(38001 - suffix)), false,
         QStringLiteral("This request is too long. Use a shorter instruction or a smaller passage.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied in place for each case, so that the count of one request below belongs to this
        // case alone.
        streams = {};
        auto session = makeSession(c.mode);
        session->run(c.instruction, false);
        if (c.sent) {
            ASSERT_EQ(streams.requests.size(), 1u);
            EXPECT_EQ(session->phase().kind, Phase::Kind::streaming);
            EXPECT_TRUE(session->canRegenerate());
        } else {
            EXPECT_TRUE(streams.requests.empty());
            // The refusal is already in place when run() returns, so no delivery is needed. The
            // second argument says whether the error concerns the API key.
            EXPECT_EQ(session->phase(), Phase::failed(c.message, false));
            EXPECT_TRUE(session->output().isEmpty());
            EXPECT_FALSE(session->canRegenerate());
        }
    }
}

// Compares whole prompts, not parts of them, so a changed blank line or an extra space also fails.
// The one session is taken through plain, context, draft and failed states in turn, and each step
// relies on the state the previous one left.
TEST_F(AssistantSessionTest, PromptForms)
{
    const QString selection = QStringLiteral("teh cat");
    const QString context = QStringLiteral("Before. teh cat sat. After.");
    const QString contextForm = QStringLiteral("Fix it") + kOnlyResult
        + QStringLiteral("\n\nSurrounding context (reference only; do not include it in the result):\n")
        + context
        + QStringLiteral("\n\nRewrite only the selected text below. Preserve its language and facts unless instructed otherwise.\n\nText:\n")
        + selection;

    auto session = makeSession(Mode::transform(selection));
    session->setSurroundingContext(selection);                 // equal: ignored
    session->setSurroundingContext(QStringLiteral("no match")); // not containing: ignored
    // Kept, because it contains the selection and is longer than it.
    session->setSurroundingContext(context);
    // With true as the second argument the surrounding context stays out of the prompt although it
    // is set; the next run passes false and gets it. The blanks around the instruction are
    // trimmed.
    session->run(QStringLiteral("  Fix it \n"), true);
    EXPECT_EQ(streams.requests.back(), QStringLiteral("Fix it") + kOnlyResult + QStringLiteral("\n\nText:\n") + selection);
    session->run(QStringLiteral("Fix it"), false);
    EXPECT_EQ(streams.requests.back(), contextForm);

    // A follow-up on a finished answer works on the draft as the user left it.
    streams.last().yield(QStringLiteral("the cat"));
    // refine() takes the draft form only in the done phase, so the answer has to be finished and
    // delivered first.
    streams.last().finish();
    deliver();
    ASSERT_EQ(session->phase(), Phase::done());
    session->setOutput(QStringLiteral("the cat!"));
    session->refine(QStringLiteral("Shorter"));
    // The draft form carries neither the original selection nor its context, only the instruction
    // and the edited text.
    EXPECT_EQ(streams.requests.back(),
              QStringLiteral("Shorter. Apply these instructions to the current draft below. Return only the revised result.\n\nCurrent draft:\nthe cat!"));
    // The refined answer is still streaming here; regenerating sends the same prompt once more, so
    // the last two requests are equal.
    session->regenerate();
    EXPECT_EQ(streams.requests.back(), streams.requests[streams.requests.size() - 2]);

    // In any other phase a refine is a plain instruction.
    session->fail(QStringLiteral("x"), false);
    // Getting the context form again also shows that neither the failure nor the earlier runs
    // dropped the stored context.
    session->refine(QStringLiteral("Fix it"));
    EXPECT_EQ(streams.requests.back(), contextForm);

    auto compose = makeSession(Mode::compose());
    compose->setSurroundingContext(context); // no selection: ignored
    compose->run(QStringLiteral("Write a haiku"), false);
    EXPECT_EQ(streams.requests.back(), QStringLiteral("Write a haiku") + kOnlyResult);

    auto screenshot = makeSession(Mode::screenshot());
    // A screenshot request gets its extra sentence between the instruction and the usual suffix.
    screenshot->run(QStringLiteral("What is this"), false);
    EXPECT_EQ(streams.requests.back(),
              QStringLiteral("What is this. Base your answer on the screenshot provided. Only return the result, nothing else."));

    const size_t before = streams.requests.size();
    // Created after the first run, so it counts from zero and any phase change caused by the blank
    // instruction would show.
    QSignalSpy phase(screenshot.get(), &AssistantSession::phaseChanged);
    screenshot->run(QStringLiteral(" \n\t "), false);
    EXPECT_EQ(streams.requests.size(), before);
    EXPECT_EQ(phase.count(), 0);
}

TEST_F(AssistantSessionTest, FirstFiveFragmentsShowAtOnceTheRestInBatches)
{
    auto session = makeSession(Mode::compose());
    QSignalSpy updates(session.get(), &AssistantSession::outputChanged);

    session->run(QStringLiteral("three"), false);
    // Drops whatever run() itself emitted, leaving the counts to the fragments.
    updates.clear();
    for (const char* piece : {"a", "b", "c"}) {
        streams.last().yield(QString::fromLatin1(piece));
        // Delivering after each piece makes it an arrival of its own.
        deliver();
    }
    EXPECT_EQ(updates.count(), 3);
    // Three fragments stay within the first five, so no flush was asked for.
    EXPECT_EQ(scheduler.scheduledCount, 0);
    streams.last().finish();
    deliver();
    EXPECT_EQ(session->output(), QStringLiteral("abc"));

    // The count of immediate fragments starts again with each run: the three shown before do not
    // use up any of the five expected here.
    session->run(QStringLiteral("twenty"), false);
    updates.clear();
    for (int i = 0; i < 5; ++i) {
        streams.last().yield(QStringLiteral("%1 ").arg(i));
        deliver();
    }
    EXPECT_EQ(updates.count(), 5);
    for (int i = 5; i < 12; ++i)
        streams.last().yield(QStringLiteral("%1 ").arg(i));
    deliver();
    EXPECT_EQ(updates.count(), 5) << "from the sixth fragment on, nothing shows before the flush";
    // One flush serves all seven waiting fragments, 5 to 11; they do not schedule one each.
    EXPECT_EQ(scheduler.pendingCount(), 1u);
    ASSERT_TRUE(scheduler.fireAll());
    // The flush shows the seven fragments as a single update, the sixth of this run.
    EXPECT_EQ(updates.count(), 6);
    EXPECT_TRUE(session->output().endsWith(QStringLiteral("11 ")));

    // What is still pending at the end lands before the answer is trimmed.
    for (int i = 12; i < 20; ++i)
        streams.last().yield(QStringLiteral("%1 ").arg(i));
    // Trailing blank lines that arrive in the unflushed batch. Trimming before that batch was
    // added would leave "19 \n\n" at the end instead of "19".
    streams.last().yield(QStringLiteral("\n\n"));
    streams.last().finish();
    deliver();
    EXPECT_EQ(session->phase(), Phase::done());
    EXPECT_TRUE(session->output().endsWith(QStringLiteral("18 19")));
    EXPECT_TRUE(session->output().startsWith(QStringLiteral("0 1 2")));
    // No flush is left behind that could touch the trimmed answer later.
    EXPECT_EQ(scheduler.pendingCount(), 0u);
}

TEST_F(AssistantSessionTest, EndingsOfAnAnswer)
{
    auto session = makeSession(Mode::compose());
    session->run(QStringLiteral("go"), false);
    streams.last().yield(QStringLiteral("  \n "));
    streams.last().finish();
    deliver();
    // An answer of nothing but whitespace counts as empty. The text stays as it came, since
    // trimming belongs to a successful end.
    EXPECT_EQ(session->phase(), Phase::failed(QStringLiteral("The model returned an empty response."), false));
    EXPECT_EQ(session->output(), QStringLiteral("  \n "));

    session->run(QStringLiteral("go"), false);
    streams.last().yield(QStringLiteral("partial "));
    streams.last().fail(AIServiceError::serverError(503));
    deliver();
    // A failure keeps the partial text, including its trailing space.
    EXPECT_EQ(session->output(), QStringLiteral("partial "));
    EXPECT_EQ(session->phase().kind, Phase::Kind::error);
    EXPECT_EQ(session->phase().error.message, AIServiceError::serverError(503).errorDescription());

    // The flag marks the errors that concern the API key itself; a rate limit or a rejected
    // request leaves it false.
    const std::vector<std::pair<AIServiceError, bool>> keyErrors = {
        {AIServiceError::noAPIKey(), true},
        {AIServiceError::invalidAPIKey(QStringLiteral("Invalid API key.")), true},
        {AIServiceError::rateLimited(2.0), false},
        {AIServiceError::apiError(QStringLiteral("bad request")), false},
    };
    for (const auto& [error, isKeyError] : keyErrors) {
        session->run(QStringLiteral("go"), false);
        streams.last().fail(error);
        deliver();
        EXPECT_EQ(session->phase(), Phase::failed(error.errorDescription(), isKeyError));
    }

    // A cancelled stream changes nothing, whatever arrives afterwards.
    session->run(QStringLiteral("go"), false);
    streams.last().yield(QStringLiteral("x"));
    deliver();
    session->cancel();
    streams.last().yield(QStringLiteral("y"));
    streams.last().finish();
    deliver();
    // cancel() leaves the phase as it was, so a cancelled session still says streaming; the caller
    // must not wait for it to reach done or error.
    EXPECT_EQ(session->phase(), Phase::streaming());
    EXPECT_EQ(session->output(), QStringLiteral("x"));
    // The sink reports the cancellation, which is how the writing side can learn that nobody
    // listens any more.
    EXPECT_TRUE(streams.last().isCancelled());
}

// Follows the two meanings of dictated text: in compose mode it is the result itself, in transform
// mode it is the instruction for the selection. Whichever way a transcription ends, its recording
// is to be deleted.
TEST_F(AssistantSessionTest, DictatedInstructions)
{
    auto compose = makeSession(Mode::compose());
    // Gives the session a request to regenerate, so the check after the dictation starts proves
    // that it was withdrawn.
    compose->run(QStringLiteral("earlier"), false);
    ASSERT_TRUE(compose->canRegenerate());
    const QString first = audioFile();
    compose->transcribeDictation(first, QStringLiteral("gpt-4o-mini-transcribe"));
    EXPECT_EQ(compose->phase(), Phase::transcribing());
    EXPECT_FALSE(compose->canRegenerate());
    EXPECT_EQ(transcription.calls.back(), std::pair(first, QStringLiteral("gpt-4o-mini-transcribe")));
    transcription.answer(QStringLiteral("  Dear team,\n"));
    ASSERT_TRUE(waitUntil([&] { return compose->phase() == Phase::done(); }));
    EXPECT_EQ(compose->output(), QStringLiteral("Dear team,"));
    EXPECT_EQ(composed, std::vector<QString>{QStringLiteral("Dear team,")});
    // Polled separately, because the deletion need not have happened by the time the phase
    // changes.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(first); }));

    auto transform = makeSession(Mode::transform(QStringLiteral("hello")));
    const QString second = audioFile();
    transform->transcribeDictation(second, QStringLiteral("m"));
    transcription.answer(QStringLiteral("translate to German"));
    ASSERT_TRUE(waitUntil([&] { return transform->phase() == Phase::streaming(); }));
    // The spoken words take the place of a typed instruction, with the selection below them.
    EXPECT_EQ(streams.requests.back(),
              QStringLiteral("translate to German") + kOnlyResult + QStringLiteral("\n\nText:\nhello"));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(second); }));

    const QString silent = audioFile();
    // Starts while the previous request is still streaming; the new dictation takes the session
    // over.
    transform->transcribeDictation(silent, QStringLiteral("m"));
    transcription.answer(QStringLiteral(" \n"));
    ASSERT_TRUE(waitUntil([&] { return transform->phase().kind == Phase::Kind::error; }));
    EXPECT_EQ(transform->phase(), Phase::failed(QStringLiteral("No speech was detected."), false));

    const QString refused = audioFile();
    transform->transcribeDictation(refused, QStringLiteral("m"));
    // A failed transcription carries an AIServiceError, so a missing key is flagged just as it is
    // for a failed stream.
    transcription.answer(std::unexpected(TranscriptionFailure{AIServiceError::noAPIKey()}));
    ASSERT_TRUE(waitUntil([&] { return transform->phase().kind == Phase::Kind::error; }));
    EXPECT_TRUE(transform->phase().error.isAPIKeyError);
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(refused); }));
}

// Covers three ways a recording loses its listener: the session is destroyed, a typed request
// replaces the dictation, or no provider exists. The file must outlive a transcription that is
// still reading it and go afterwards.
TEST_F(AssistantSessionTest, RecordedAudioIsDeletedEvenWhenThePanelGoesAway)
{
    const QString orphan = audioFile();
    {
        // The inner scope destroys the session while its transcription is pending.
        auto session = makeSession(Mode::compose());
        session->transcribeDictation(orphan, QStringLiteral("m"));
    }
    EXPECT_TRUE(QFile::exists(orphan)) << "the transcription is still reading the file";
    transcription.answer(QStringLiteral("too late"));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(orphan); }));
    // The late text must not reach the compose callback once the session is gone.
    EXPECT_TRUE(composed.empty());

    auto cancelled = makeSession(Mode::compose());
    const QString dropped = audioFile();
    cancelled->transcribeDictation(dropped, QStringLiteral("m"));
    cancelled->run(QStringLiteral("typed instead"), false); // replaces the dictation
    transcription.answer(QStringLiteral("spoken"));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(dropped); }));
    // The spoken answer neither ends the typed request nor changes its phase.
    EXPECT_EQ(cancelled->phase(), Phase::streaming());

    auto unconfigured = makeSession(Mode::compose(), false);
    const QString unused = audioFile();
    unconfigured->transcribeDictation(unused, QStringLiteral("m"));
    EXPECT_EQ(unconfigured->phase(), Phase::failed(QStringLiteral("Dictation is not configured."), false));
    // Checked without waiting: with no provider nothing reads the file, and it is gone when
    // transcribeDictation() returns.
    EXPECT_FALSE(QFile::exists(unused));
}

TEST_F(AssistantSessionTest, RetryResendsOnlyARequestThatReachedAProvider)
{
    auto session = makeSession(Mode::transform(QStringLiteral("hello")));
    session->run(QStringLiteral("Fix"), false);
    streams.last().yield(QStringLiteral("Hello"));
    streams.last().finish();
    deliver();
    ASSERT_EQ(session->phase(), Phase::done());

    // Too long to send: the earlier request must not come back as the answer to this one.
    session->run(repeated(QStringLiteral("x"), 38001), false);
    ASSERT_EQ(session->phase().kind, Phase::Kind::error);
    EXPECT_FALSE(session->canRegenerate());
    session->regenerate();
    EXPECT_EQ(streams.requests.size(), 1u);

    // A provider's failure: the failed request itself goes again.
    session->run(QStringLiteral("Shorter"), false);
    // A copy, since the list of requests grows when the retry is sent.
    const QString failed = streams.requests.back();
    streams.last().fail(AIServiceError::serverError(503));
    deliver();
    ASSERT_TRUE(session->canRegenerate());
    session->regenerate();
    // The three are "Fix", "Shorter" and the repeated "Shorter"; the refused one was not recorded.
    ASSERT_EQ(streams.requests.size(), 3u);
    EXPECT_EQ(streams.requests.back(), failed);

    // Dictation that heard nothing, and a problem the panel reports: nothing to resend.
    session->transcribeDictation(audioFile(), QStringLiteral("m"));
    transcription.answer(QStringLiteral(" "));
    ASSERT_TRUE(waitUntil([&] { return session->phase().kind == Phase::Kind::error; }));
    EXPECT_FALSE(session->canRegenerate());
    session->fail(QStringLiteral("Microphone unavailable"), false);
    EXPECT_FALSE(session->canRegenerate());
    session->regenerate();
    // Still three: regenerate() does nothing when canRegenerate() is false.
    EXPECT_EQ(streams.requests.size(), 3u);
}

TEST_F(AssistantSessionTest, CancellingADictationStopsItsTranscription)
{
    auto session = makeSession(Mode::compose());
    const QString file = audioFile();
    session->transcribeDictation(file, QStringLiteral("gpt-4o-mini-transcribe"));
    // Taken before the cancel, to watch the same shared state that the session's future belongs
    // to.
    const QFuture<TranscriptResult> upload = transcription.promise->future();
    session->cancel();
    // The transcription learns of it (and cuts its upload off); the audio goes once it lets go.
    EXPECT_TRUE(upload.isCanceled());
    // Ends the transcription without a result, as one that was cut off would; the deletion waits
    // for this end.
    transcription.promise->finish();
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(file); }));
    // As with a stream, cancelling leaves the phase untouched.
    EXPECT_EQ(session->phase(), Phase::transcribing());
}

TEST_F(AssistantSessionTest, LateSelectionUpgradesComposeOnce)
{
    auto session = makeSession(Mode::compose());
    QSignalSpy selected(session.get(), &AssistantSession::selectedTextChanged);
    // An empty selection is ignored. The spy already listens here, so its count of one also covers
    // this call.
    session->upgradeToTransform(QString());
    EXPECT_EQ(session->mode(), Mode::compose());
    session->upgradeToTransform(QStringLiteral("late"));
    EXPECT_EQ(session->mode(), Mode::transform(QStringLiteral("late")));
    EXPECT_EQ(session->selectedText(), QStringLiteral("late"));
    EXPECT_EQ(selected.count(), 1);
    session->run(QStringLiteral("Fix"), false);
    // After the upgrade the late text is sent like a selection that was there from the start.
    EXPECT_EQ(streams.requests.back(), QStringLiteral("Fix") + kOnlyResult + QStringLiteral("\n\nText:\nlate"));
}
