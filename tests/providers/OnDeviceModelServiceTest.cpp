/*
 * Runs OnDeviceModelService against a scripted model that plays back snapshots and errors and logs
 * what was asked of it. The rule tests call static functions for choosing instructions, cutting
 * snapshots into pieces, limiting input and mapping errors. The service tests follow a whole
 * request: model id, availability and length are checked before a session opens, then pieces reach
 * a Consumer until the stream finishes, fails or is cancelled. The log is shared with the model,
 * so its mutex is held while most checks read it.
 */
#include "core/ai/AIServiceManager.h"
#include "core/ai/OnDeviceModelService.h"
#include "core/ai/UnavailableSystemLanguageModel.h"
#include "tests/providers/ScriptedSystemModel.h"
#include "tests/support/MemorySecretStore.h"
#include "tests/support/TestHelpers.h"

#include <QThreadPool>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// The one id these tests expect the service to accept.
const QString onDeviceModel = QStringLiteral("apple-system-language-model");
// Expected from both the character and the token check, and also when the model itself reports a
// full context window.
const QString tooLong = QStringLiteral("This selection is too long for On-Device. Shorten it or choose a cloud model.");

// Owns a stream and records what it emits. The handlers capture this, so a Consumer has to stay
// where it was built.
struct Consumer {
    // The signals are connected only after stream() has returned. A refusal emitted inside that
    // call would be missed, so the tests rely on even immediate errors arriving later.
    explicit Consumer(std::unique_ptr<TextStream> s) : stream(std::move(s))
    {
        QObject::connect(stream.get(), &TextStream::fragmentReceived, [this](const QString& f) { fragments.append(f); });
        // Both endings raise the same counter, which lets waitForEnd serve success and failure
        // alike. Cancelling should raise it by neither way.
        QObject::connect(stream.get(), &TextStream::finished, [this] { ++ends; finished = true; });
        QObject::connect(stream.get(), &TextStream::failed, [this](const AIServiceError& e) { ++ends; error = e; });
    }
    bool waitForEnd() { return waitUntil([this] { return ends > 0; }, std::chrono::seconds(30)); }

    std::unique_ptr<TextStream> stream;
    QStringList fragments;
    bool finished = false;
    std::optional<AIServiceError> error;
    int ends = 0;
};

} // namespace

// The marker needs an empty line before "Text:"; a single line break is not enough and selects the
// writing instructions. Addresses are compared, so instructionsFor has to return a reference to
// one of the two shared texts, not an equal copy.
TEST(OnDeviceModelRules, ChoosesTheInstructionsByTheTextMarker)
{
    const auto& transform = OnDeviceModelService::transformationInstructions();
    const auto& write = OnDeviceModelService::writingInstructions();
    EXPECT_EQ(&OnDeviceModelService::instructionsFor("Make it formal.\n\nText:\nhey there"), &transform);
    EXPECT_EQ(&OnDeviceModelService::instructionsFor("Make it formal.\nText:\nhey there"), &write);
    EXPECT_EQ(&OnDeviceModelService::instructionsFor("Write a haiku about rain"), &write);
    EXPECT_TRUE(transform.startsWith("You are a text transformation engine."));
    EXPECT_TRUE(write.startsWith("Follow the user's writing request."));
}

// The model sends the whole text so far each time, and the piece is what the previous snapshot
// lacks: "Hel" then "Hello" gives "lo". If the new snapshot does not continue the old one, it is
// returned whole, and an unchanged one gives an empty piece.
TEST(OnDeviceModelRules, TurnsCumulativeSnapshotsIntoPieces)
{
    const struct {
        const char* previous;
        const char* snapshot;
        const char* piece;
    } cases[] = {
        {"", "Hel", "Hel"},
        {"Hel", "Hello", "lo"},
        {"Hello", "Hello world", " world"},
        {"Hello", "Hi there", "Hi there"},
        {"Hello", "Hello", ""},
        // Counted in user-perceived characters: the accent joins the letter before it.
        {"caf", "cafe\xcc\x81!", "e\xcc\x81!"},
        {"\xf0\x9f\x91\x8d", "\xf0\x9f\x91\x8d ok", " ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.snapshot);
        EXPECT_EQ(OnDeviceModelService::pieceFor(QString::fromUtf8(c.previous), QString::fromUtf8(c.snapshot)),
                  QString::fromUtf8(c.piece));
    }
}

TEST(OnDeviceModelRules, LimitsTheInputByTokensOrCharacters)
{
    ScriptedSystemModel model;
    const QString instructions = QStringLiteral("instructions");
    EXPECT_TRUE(OnDeviceModelService::checkInputLength(model, QString(1700, u'a'), instructions));
    const auto refused = OnDeviceModelService::checkInputLength(model, QString(1701, u'a'), instructions);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), AIServiceError::inputTooLong(tooLong));
    // Characters, not UTF-16 units: 1700 emoji pass.
    QString emoji;
    // This emoji takes two UTF-16 units, so the string has a size() of 3400. A limit based on
    // size() would refuse it.
    for (int i = 0; i < 1700; ++i)
        emoji += QString::fromUtf8("\xf0\x9f\x98\x80");
    EXPECT_TRUE(OnDeviceModelService::checkInputLength(model, emoji, instructions));

    // From here on tokens decide instead of characters. Instructions and prompt share the budget:
    // 100 + 1800 = 1900 just passes, and 1801 is one too many. With a window of 3000 the limit is
    // 972, so 872 is the longest prompt that fits.
    model.countsTokens = true;
    const struct {
        std::optional<int> context;
        int promptTokens;
        bool passes;
    } cases[] = {
        {std::nullopt, 1800, true}, // 4096 assumed: budget 1900
        {std::nullopt, 1801, false},
        {4096, 1800, true},
        {8192, 1801, false},        // the cap holds however large the window
        {3000, 872, true},          // budget 972
        {3000, 873, false},
    };
    model.tokens[instructions] = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.promptTokens);
        model.context = c.context;
        model.tokens[QStringLiteral("prompt")] = c.promptTokens;
        const auto result = OnDeviceModelService::checkInputLength(model, QStringLiteral("prompt"), instructions);
        EXPECT_EQ(result.has_value(), c.passes);
        if (!result) {
            EXPECT_EQ(result.error(), AIServiceError::inputTooLong(tooLong));
        }
    }
    // The last row leaves a prompt of 873 tokens in a window of 3000, which would be refused as
    // too long. Checking the kind shows that a failed count is reported as its own error and not
    // as a length problem.
    model.tokenError = SystemModelError{SystemModelError::Kind::assetsUnavailable, QStringLiteral("gone")};
    const auto failed = OnDeviceModelService::checkInputLength(model, QStringLiteral("prompt"), instructions);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AIServiceError::Kind::modelUnavailable);
}

TEST(OnDeviceModelRules, MapsModelFailures)
{
    using K = SystemModelError::Kind;
    const struct {
        K kind;
        AIServiceError expected;
    } cases[] = {
        {K::contextWindowExceeded, AIServiceError::inputTooLong(tooLong)},
        {K::assetsUnavailable, AIServiceError::modelUnavailable("The on-device text model is not ready. Check Settings and try again.")},
        {K::unsupportedLanguageOrLocale, AIServiceError::unsupportedLanguage(
             "On-Device does not support a language in this request. Choose a cloud model for this text.")},
        {K::rateLimited, AIServiceError::rateLimited(std::nullopt)},
        {K::concurrentRequests, AIServiceError::modelBusy()},
        {K::refusal, AIServiceError::modelError("On-Device declined this request.")},
        {K::otherGeneration, AIServiceError::modelError("the description")},
        {K::other, AIServiceError::modelError("the description")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.kind));
        // The same description goes in for each kind. Only otherGeneration and other pass it on;
        // the remaining kinds replace it with their own error.
        EXPECT_EQ(OnDeviceModelService::mapError({c.kind, QStringLiteral("the description")}), c.expected);
    }
}

TEST(OnDeviceModelService, RefusesAtOnceWhatItCannotRun)
{
    auto model = std::make_shared<ScriptedSystemModel>();
    OnDeviceModelService service(model);
    // An empty id is refused like an unknown one and does not fall back to a default model.
    for (const char* id : {"apple-on-device", ""}) {
        Consumer consumer(service.stream("Hi", std::nullopt, AICallProfile::quick, QString::fromLatin1(id)));
        ASSERT_TRUE(consumer.waitForEnd());
        EXPECT_EQ(consumer.error, AIServiceError::modelUnavailable("The selected on-device model is not supported."));
    }
    // The service already exists when this changes, so availability has to be asked for at each
    // request and not just at construction.
    model->availabilityValue = OnDeviceModelAvailability::modelNotReady;
    Consumer notReady(service.stream("Hi", std::nullopt, AICallProfile::quick, onDeviceModel));
    ASSERT_TRUE(notReady.waitForEnd());
    EXPECT_EQ(notReady.error, AIServiceError::modelUnavailable(statusMessage(OnDeviceModelAvailability::modelNotReady)));
    EXPECT_TRUE(model->log->sessionInstructions.isEmpty()) << "no session may open for a refused request";

    // What this desktop ships: no model, said in this system's words.
    OnDeviceModelService shipped;
    Consumer none(shipped.stream("Hi", std::nullopt, AICallProfile::quick, onDeviceModel));
    ASSERT_TRUE(none.waitForEnd());
    EXPECT_EQ(none.error, AIServiceError::modelUnavailable("No on-device text model is available on this system."));
    EXPECT_EQ(shipped.availability(), OnDeviceModelAvailability::unsupportedOS);
    // The future must finish even when there is no model to warm, or this wait would never return.
    shipped.prewarm().waitForFinished();
}

TEST(OnDeviceModelService, StreamsTheAnswerAsPieces)
{
    auto model = std::make_shared<ScriptedSystemModel>();
    model->snapshots = {"Hel", "Hello", "Hello", "Hello world"};
    OnDeviceModelService service(model);
    const QString prompt = QStringLiteral("Fix this.\n\nText:\nhelo world");
    Consumer consumer(service.stream(prompt, std::nullopt, AICallProfile::thorough, onDeviceModel));
    ASSERT_TRUE(consumer.waitForEnd());
    EXPECT_TRUE(consumer.finished);
    // Four snapshots give three fragments, because the repeated "Hello" adds nothing and an empty
    // piece is not sent.
    EXPECT_EQ(consumer.fragments, (QStringList{"Hel", "lo", " world"}));
    std::lock_guard lock(model->log->mutex);
    EXPECT_EQ(model->log->sessionInstructions, QStringList{OnDeviceModelService::transformationInstructions()});
    EXPECT_EQ(model->log->prompts, QStringList{prompt});
    // Asserted first, since the next lines index the list.
    ASSERT_EQ(model->log->options.size(), 1u);
    EXPECT_DOUBLE_EQ(model->log->options[0].temperature, 0.2);
    EXPECT_EQ(model->log->options[0].maximumResponseTokens, 1900);
}

// Text already delivered is not taken back when the model fails. The scripted error has an empty
// description, so the sentence checked at the end comes from the mapping alone.
TEST(OnDeviceModelService, AFailureAfterSomeTextKeepsTheTextAndEndsWithTheMappedError)
{
    auto model = std::make_shared<ScriptedSystemModel>();
    model->snapshots = {"Part"};
    model->endError = SystemModelError{SystemModelError::Kind::concurrentRequests, {}};
    OnDeviceModelService service(model);
    Consumer consumer(service.stream("Write", std::nullopt, AICallProfile::quick, onDeviceModel));
    ASSERT_TRUE(consumer.waitForEnd());
    EXPECT_EQ(consumer.fragments, QStringList{"Part"});
    EXPECT_EQ(consumer.error, AIServiceError::modelBusy());
    EXPECT_EQ(consumer.error->errorDescription(), QStringLiteral("On-Device is busy. Wait a moment and try again."));
}

// The scripted model does not count tokens unless told to, so the limit of 1700 characters applies
// and this input is one over it.
TEST(OnDeviceModelService, ATooLongInputIsRefusedBeforeAnySessionOpens)
{
    auto model = std::make_shared<ScriptedSystemModel>();
    OnDeviceModelService service(model);
    Consumer consumer(service.stream(QString(1701, u'x'), std::nullopt, AICallProfile::quick, onDeviceModel));
    ASSERT_TRUE(consumer.waitForEnd());
    EXPECT_EQ(consumer.error, AIServiceError::inputTooLong(tooLong));
    std::lock_guard lock(model->log->mutex);
    EXPECT_TRUE(model->log->sessionInstructions.isEmpty());
}

TEST(OnDeviceModelService, CancellingStopsTheModelQuietly)
{
    auto model = std::make_shared<ScriptedSystemModel>();
    model->snapshots = {"Hel"};
    model->waitForCancel = true;
    OnDeviceModelService service(model);
    Consumer consumer(service.stream("Write", std::nullopt, AICallProfile::quick, onDeviceModel));
    // Waiting for the first fragment makes sure that the cancel meets a running stream and not one
    // that has yet to start.
    ASSERT_TRUE(waitUntil([&] { return !consumer.fragments.isEmpty(); }, std::chrono::seconds(30)));
    consumer.stream->cancel();
    // The lock is taken anew for each poll, so the model can record the cancel between two checks.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(model->log->mutex);
        return model->log->cancels == 1;
    }, std::chrono::seconds(30)));
    // Work in the pool has to end before the event loop runs once more, so that a signal it queued
    // late still arrives. Checked any earlier, ends == 0 could pass merely because an ending was
    // still on its way.
    QThreadPool::globalInstance()->waitForDone(30000);
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(consumer.ends, 0) << "a cancelled stream ends without an error";
    EXPECT_EQ(consumer.fragments, QStringList{"Hel"});
}

TEST(OnDeviceModelService, PrewarmsOnlyAnAvailableModel)
{
    auto model = std::make_shared<ScriptedSystemModel>();
    OnDeviceModelService service(model);
    service.prewarm().waitForFinished();
    {
        // Held only inside this block: the later prewarm goes to the same model, and a log entry
        // written while this thread kept the lock would block.
        std::lock_guard lock(model->log->mutex);
        EXPECT_EQ(model->log->prewarms, 1);
        EXPECT_EQ(model->log->sessionInstructions, QStringList{OnDeviceModelService::transformationInstructions()});
    }
    model->availabilityValue = OnDeviceModelAvailability::deviceNotEligible;
    // Through the manager, as the features ask for it.
    KeychainService keychain(std::make_unique<MemorySecretStore>());
    HttpClient client;
    // The manager gets the same scripted model, so a prewarm let through by mistake would raise
    // the count from 1 to 2.
    AIServiceManager manager(keychain, client, model);
    manager.prewarm(AIProvider::appleOnDevice).waitForFinished();
    std::lock_guard lock(model->log->mutex);
    EXPECT_EQ(model->log->prewarms, 1) << "an unavailable model is left alone";
}
