/*
 * Fixes the prompt that DictationCleaner builds, then the way it turns a streamed answer into one
 * text. The prompt tests call makePrompt directly and compare whole strings, so a changed space or
 * line break fails them. The stream tests go through clean(), which places a call on the scripted
 * models; the test then feeds, fails or cancels that call and looks at what the future holds.
 */
#include "core/dictation/DictationCleaner.h"
#include "tests/dictation/DictationFakes.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// These fragments carry their own leading line breaks and punctuation, because the prompt is made
// by joining them with nothing in between.
const QString kLanguageRule = QStringLiteral("\nKeep the result in the same language as the spoken text. Do not translate it.");
const QString kOnlyResult = QStringLiteral(". Only return the result, nothing else.");
const QString kDictionaryLead = QStringLiteral(
    "\n\nSpell these names and terms exactly as written, correcting any near-misses in the text: ");
const QString kInstructionsLead = QStringLiteral(
    "\n\nApply these personal dictation instructions to the final wording, while preserving the "
    "speaker's facts and spoken language:\n");

// Each style's instruction opens its prompt word for word.
TEST(DictationCleanerTest, EachStyleOpensWithItsOwnInstruction)
{
    const std::vector<std::pair<DictationStyle, QString>> cases{
        {DictationStyle::clean,
         QStringLiteral("You are cleaning up a raw voice dictation. Remove filler words (um, uh, like, you know), "
                        "false starts and self-corrections, and fix grammar, spelling, capitalization and "
                        "punctuation. Keep the speaker's own words, meaning and tone \u2014 do not add, summarize, or "
                        "answer anything. Preserve paragraph breaks the speaker implies. Return only the cleaned "
                        "text.")},
        {DictationStyle::email,
         QStringLiteral("Turn this raw voice dictation into a clear, professional email body. Remove filler words "
                        "and rambling, fix grammar and punctuation, and use a polite professional tone. Keep the "
                        "speaker's intent and facts; don't invent details or add a subject line. Return only the "
                        "email text.")},
        {DictationStyle::message,
         QStringLiteral("Turn this raw voice dictation into a natural, casual message. Remove filler words and false "
                        "starts, fix grammar lightly, and keep it warm and conversational. Don't change the meaning. "
                        "Return only the message.")},
        {DictationStyle::notes,
         QStringLiteral("Turn this raw voice dictation into clean, well-structured notes. Remove filler words, fix "
                        "grammar, and format naturally with short paragraphs, bullet lists, or numbered steps where "
                        "the content calls for it. Keep all the speaker's information; don't summarize away detail. "
                        "Return only the notes.")},
    };
    for (const auto& [style, text] : cases) {
        SCOPED_TRACE(text.left(40).toStdString());
        EXPECT_EQ(instruction(style), text);
        // With no script, dictionary or instructions the language rule follows the style directly.
        // The rest of the prompt is left to the next test, so a prefix is enough here.
        EXPECT_TRUE(DictationCleaner::makePrompt(QStringLiteral("hi"), style, {}, QString(), std::nullopt)
                        .startsWith(text + kLanguageRule));
    }
}

TEST(DictationCleanerTest, PromptJoinsStyleLanguageScriptDictionaryAndInstructionsInOrder)
{
    struct Case {
        const char* name;
        QStringList dictionary;
        QString instructions;
        std::optional<SerbianScript> script;
        // The part that varies between cases; what stands before and after it is the same for
        // each, so an empty middle means that the inputs added nothing.
        QString middle; // between the language rule and ". Only return…"
    };
    const QString cyrillic = QStringLiteral("\nPreserve the spoken language. For Serbian text only, use Serbian "
                                            "Cyrillic (ćirilica). Preserve English text and names in their original script.");
    // Dictionary entries are trimmed and blank ones dropped before joining: "Oslo", "   " and "
    // Novi Sad" become "Oslo, Novi Sad." When nothing is left, the lead sentence goes too, and
    // blank instructions likewise leave no heading behind.
    const std::vector<Case> cases{
        {"plain", {}, QString(), std::nullopt, QString()},
        {"dictionary", {QStringLiteral("Oslo"), QStringLiteral("   "), QStringLiteral(" Novi Sad")}, QString(),
         std::nullopt, kDictionaryLead + QStringLiteral("Oslo, Novi Sad.")},
        {"blank dictionary", {QStringLiteral(" "), QStringLiteral("\n")}, QString(), std::nullopt, QString()},
        {"blank instructions", {}, QStringLiteral(" \n\t "), std::nullopt, QString()},
        {"instructions", {}, QStringLiteral("  Use short sentences.  "), std::nullopt,
         kInstructionsLead + QStringLiteral("Use short sentences.")},
        {"script before dictionary", {QStringLiteral("Beograd")}, QString(), SerbianScript::cyrillic,
         cyrillic + kDictionaryLead + QStringLiteral("Beograd.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DictationCleaner::makePrompt(QStringLiteral("hello"), DictationStyle::message, c.dictionary,
                                               c.instructions, c.script),
                  instruction(DictationStyle::message) + kLanguageRule + c.middle + kOnlyResult
                      + QStringLiteral("\n\nText:\nhello"));
    }
}

class DictationCleanerStreamTest : public ::testing::Test {
protected:
    QFuture<CollectedText> clean(const QString& transcript)
    {
        // The cleaner is a temporary, destroyed as this function returns, while the answer comes
        // later. The request therefore has to carry on without it.
        return DictationCleaner(ai).clean(transcript, DictationStyle::message, AIProvider::gemini,
                                          QStringLiteral("gemini-test"), {}, QString(), std::nullopt);
    }
    // A future that was cancelled or timed out may hold no result, and asking it for one is not
    // allowed. Such a future gives a default error instead, so the comparison fails rather than
    // the process.
    static CollectedText outcome(QFuture<CollectedText> future)
    {
        EXPECT_TRUE(waitUntil([&] { return future.isFinished(); }));
        return future.resultCount() ? future.result() : CollectedText(std::unexpected(AIServiceError()));
    }
    ScriptedTextModels ai;
};

TEST_F(DictationCleanerStreamTest, OneQuickRequestWithTheTrimmedTranscriptGivesTheTrimmedAnswer)
{
    auto future = clean(QStringLiteral("  hello  "));
    // The call must have been placed before clean() returned, since nothing has been waited for
    // yet. It is an ASSERT because the next lines index into the list.
    ASSERT_EQ(ai.calls.size(), 1u);
    EXPECT_EQ(ai.calls[0].prompt, DictationCleaner::makePrompt(QStringLiteral("hello"), DictationStyle::message, {},
                                                               QString(), std::nullopt));
    EXPECT_EQ(ai.calls[0].profile, AICallProfile::quick);
    EXPECT_EQ(ai.calls[0].provider, AIProvider::gemini);
    EXPECT_EQ(ai.calls[0].model, QStringLiteral("gemini-test"));
    // The pieces are joined first and trimmed once at the end: " Hi", " there." and a line break
    // give "Hi there." Trimming each piece would lose the space between the words.
    ai.answer({QStringLiteral(" Hi"), QStringLiteral(" there."), QStringLiteral("\n")});
    EXPECT_EQ(outcome(future), CollectedText(QStringLiteral("Hi there.")));

    // An answer of only blanks gives the transcript back.
    future = clean(QStringLiteral(" keep me "));
    // The fallback is the trimmed transcript, without the blanks that were passed in around it.
    ai.answer({QStringLiteral("  "), QStringLiteral("\n")});
    EXPECT_EQ(outcome(future), CollectedText(QStringLiteral("keep me")));
}

TEST_F(DictationCleanerStreamTest, BlankTranscriptSendsNothingAndAFailureKeepsNothing)
{
    // Nothing to clean counts as success with an empty text, not as an error.
    EXPECT_EQ(outcome(clean(QStringLiteral(" \n\t "))), CollectedText(QString()));
    EXPECT_TRUE(ai.calls.empty());

    auto future = clean(QStringLiteral("words"));
    // Part of an answer arrives before the failure. The future then holds the error alone, neither
    // the half answer nor the transcript.
    ai.calls.back().sink->yield(QStringLiteral("Half an ans"));
    ai.failLast(AIServiceError::serverError(500));
    EXPECT_EQ(outcome(future), CollectedText(std::unexpected(AIServiceError::serverError(500))));
}

TEST_F(DictationCleanerStreamTest, CancellingTheFutureStopsTheRequest)
{
    auto future = clean(QStringLiteral("words"));
    future.cancel();
    // Waits for the flag, because the cancellation may reach the sink some time after cancel()
    // returns.
    EXPECT_TRUE(waitUntil([&] { return ai.calls.back().sink->isCancelled(); }));
}

} // namespace
