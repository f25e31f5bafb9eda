/*
 * Drives StreamingTransport against a scripted local server and checks what reaches the consumer:
 * the text, a single ending, and the number of requests it took. A test queues answers, adjusts
 * the fixture's timing before it starts a stream, waits for the end through Consumer, and then
 * compares fragments, error, request count, mapper calls and log lines. Request counts, mapper
 * calls and the fixture's log grow over the whole test, so loops compare against a count taken
 * before or use a log capture of their own. Many tests queue one more successful answer than they
 * need, so that an unwanted retry would show as success.
 */
#include "core/ai/RetryAfter.h"
#include "core/ai/StreamingTransport.h"
#include "core/common/Logging.h"
#include "tests/ai/LogCapture.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QThread>
#include <QTcpServer>

#include <limits>
#include <mutex>
#include <stdexcept>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

// Longer than the fixture's 20-second request and idle timeouts, so a stalled stream shows up as
// its own timeout error before this wait runs out.
constexpr auto generous = std::chrono::seconds(30);

// The status mapper's view: what it was given, and how often.
struct MappedErrors {
    std::mutex mutex;
    std::vector<std::pair<int, QByteArray>> calls;

    // Copies the list under the lock, so a test can walk through it without holding up the mapper.
    std::vector<std::pair<int, QByteArray>> snapshot()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// A provider of our own wire vocabulary: "[DONE]" completes, "END:x" completes with x,
// "ERR:x" fails with x, "IGN" is bookkeeping, any other data is a fragment as it came.
StreamDelta parseTestEvent(const QString& data)
{
    if (data == QLatin1String("[DONE]"))
        return StreamDelta::completed();
    if (data.startsWith(QLatin1String("END:")))
        return StreamDelta::completed(data.mid(4));
    if (data.startsWith(QLatin1String("ERR:")))
        return StreamDelta::failure(data.mid(4));
    if (data == QLatin1String("IGN"))
        return StreamDelta::ignored();
    return StreamDelta::text(data);
}

// What the consumer saw of one stream.
struct Consumer {
    explicit Consumer(std::unique_ptr<TextStream> s)
        : stream(std::move(s))
    {
        QObject::connect(stream.get(), &TextStream::fragmentReceived, [this](const QString& fragment) {
            fragments.append(fragment);
            // The lambda is connected without a context object, so it runs on whichever thread
            // emits the signal. That is what lets this check notice a fragment sent from the wrong
            // thread.
            if (!onConsumerThread())
                offThread = true;
        });
        QObject::connect(stream.get(), &TextStream::finished, [this] { ++ends; finished = true; });
        QObject::connect(stream.get(), &TextStream::failed, [this](const AIServiceError& e) { ++ends; error = e; });
    }
    bool onConsumerThread() const { return QThread::currentThread() == stream->thread(); }
    bool ended() const { return ends > 0; }
    bool waitForEnd() { return waitUntil([this] { return ended(); }, generous); }

    std::unique_ptr<TextStream> stream;
    QStringList fragments;
    bool finished = false;
    std::optional<AIServiceError> error;
    int ends = 0;
    bool offThread = false;
};

class StreamingTransportTest : public ::testing::Test {
protected:
    StreamingTransportTest()
    {
        // Short waits keep the retries quick. A header "second" lasts only 10 ms here, so
        // Retry-After 2 means 20 ms.
        timing.retryDelay = std::chrono::milliseconds(20);
        timing.retryAfterUnit = std::chrono::milliseconds(10);
        // Long enough that a slow machine does not trip them by accident. Tests about a timeout or
        // the deadline lower the one they need before they start the stream.
        timing.idleTimeout = std::chrono::seconds(20);
        timing.watchdogPeriod = std::chrono::milliseconds(20);
        timing.deadline = std::chrono::seconds(60);
    }

    // The timeout given here belongs to the HTTP request and is separate from the idle timeout in
    // the timing. A request that times out is retried, an idle stream is not.
    EventStreamSource source(std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        // Worked out here and captured by value, so the request builder does not reach into the
        // fixture when it is called.
        const QUrl url = server.baseUrl().resolved(QUrl(QStringLiteral("/v1/stream")));
        return EventStreamSource{
            [url, timeout](const QString&) -> std::expected<HttpRequest, AIServiceError> {
                HttpRequest request;
                request.url = url;
                request.headers = {{"Content-Type", "application/json"}, {"x-api-key", "sk-test"}};
                request.body = R"({"stream":true})";
                request.timeout = timeout;
                return request;
            },
            parseTestEvent,
            [mapped = mapped](const HttpResponseHead& head, const QByteArray& body) {
                std::lock_guard lock(mapped->mutex);
                mapped->calls.emplace_back(head.statusCode, body);
                // A provider's 429 is a rate limit unless its body says the quota is spent.
                if (head.statusCode == 429 && body != "quota")
                    return AIServiceError::rateLimited(parseRetryAfter(head));
                if (head.statusCode == 429)
                    return AIServiceError::apiError(QStringLiteral("You exceeded your current quota."));
                // Keeps the status in the error, so a test can tell from the error alone which
                // answer was reported. This also covers codes that are no server errors, such as
                // 201 and 307.
                return AIServiceError::serverError(head.statusCode);
            }};
    }

    std::unique_ptr<Consumer> start(EventStreamSource s)
    {
        // The transport is a temporary that is gone when this statement ends, so a running stream
        // must not depend on it. Changes to the timing have to be made before this call.
        return std::make_unique<Consumer>(StreamingTransport(client, timing).runEventStream(std::move(s)));
    }
    std::unique_ptr<Consumer> start() { return start(source()); }

    std::unique_ptr<Consumer> run(std::chrono::milliseconds requestTimeout = std::chrono::seconds(20))
    {
        auto consumer = start(source(requestTimeout));
        // An EXPECT, because the ASSERT macros need a function that returns void. After a failure
        // here the caller still gets the consumer and goes on to its own checks.
        EXPECT_TRUE(consumer->waitForEnd()) << "the stream never ended";
        return consumer;
    }

    static ScriptedResponse events(const std::vector<QByteArray>& chunks,
                                   std::chrono::milliseconds gap = {})
    {
        return ScriptedResponse::eventStream(chunks, gap);
    }
    static ScriptedResponse status(int code, const QByteArray& body = R"({"error":"x"})",
                                   std::vector<std::pair<std::string, std::string>> headers = {})
    {
        ScriptedResponse response = ScriptedResponse::text(code, body);
        for (auto& header : headers)
            response.headers.push_back(std::move(header));
        return response;
    }

    // Declared before the client, so it is destroyed after it and is still there while the client
    // shuts down.
    FakeHttpServer server;
    HttpClient client;
    StreamTiming timing;
    // Collects for the whole test, and find returns the first match. Where the same line can come
    // up in several passes of a loop, the test makes a capture for each pass.
    LogCapture logs{Logger::ai().categoryName()};
    std::shared_ptr<MappedErrors> mapped = std::make_shared<MappedErrors>();
};

// The error for a body that ends in good order but without a completion event. Text delivered up
// to that point is kept.
const QString interrupted = QStringLiteral("Network error: The connection was interrupted before the response finished.");

} // namespace

TEST_F(StreamingTransportTest, FramesEventsAsTheyArrive)
{
    // Just one space after the colon belongs to the format, so "data:  a" gives " a". Spaces and
    // tabs at the end are cut, so "x \t " gives "x". "data:" with nothing behind it gives one
    // empty fragment, while a bare "data" without a colon gives none. A false last column expects
    // the interrupted error.
    const struct {
        const char* name;
        std::vector<QByteArray> body;
        QStringList fragments;
        bool finishes;
    } cases[] = {
        {"with and without the space", {"data:a\n\ndata: a\n\ndata:  a\n\ndata: [DONE]\n\n"}, {"a", "a", " a"}, true},
        {"multi-line data", {"data: a\ndata: b\n\ndata: [DONE]\n\n"}, {"a\nb"}, true},
        {"trailing spaces and tabs", {"data: x \t \n\ndata:   y\n\ndata: [DONE]\n\n"}, {"x", "  y"}, true},
        {"data alone", {"data:\n\ndata: [DONE]\n\n"}, {""}, true},
        {"comments and other fields", {": keep-alive\nevent: delta\nid: 7\nretry: 10\ndata\n\n\n\ndata: z\n\ndata: [DONE]\n\n"}, {"z"}, true},
        {"CRLF", {"data: a\r\n\r\ndata: [DONE]\r\n\r\n"}, {"a"}, true},
        {"carriage return inside a line", {"data: a\rb\n\ndata: [DONE]\n\n"}, {"a\rb"}, true},
        {"invalid UTF-8", {"data: a\xff" "b\n\ndata: [DONE]\n\n"}, {QStringLiteral("a\uFFFDb")}, true},
        {"last event without a line feed", {"data: x\n\ndata: [DONE]"}, {"x"}, true},
        {"last line ending in a carriage return", {"data: x\n\ndata: END:tail\r"}, {"x", "tail"}, true},
        {"completion with text", {"data: x\n\ndata: END:tail\n\n"}, {"x", "tail"}, true},
        {"completion with empty text", {"data: x\n\ndata: END:\n\n"}, {"x"}, true},
        {"bookkeeping events", {"data: IGN\n\ndata: x\n\ndata: IGN\n\ndata: [DONE]\n\n"}, {"x"}, true},
        {"rest after completion abandoned", {"data: [DONE]\n\ndata: after\n\n"}, {}, true},
        {"body without completion", {"data: x\n\ndata: y\n\n"}, {"x", "y"}, false},
        {"unfinished last event without completion", {"data: x\n\ndata: y"}, {"x", "y"}, false},
        {"empty body", {""}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(events(c.body));
        auto consumer = run();
        EXPECT_EQ(consumer->fragments, c.fragments);
        EXPECT_EQ(consumer->ends, 1);
        if (c.finishes) {
            EXPECT_TRUE(consumer->finished);
        } else {
            ASSERT_TRUE(consumer->error);
            EXPECT_EQ(consumer->error->errorDescription(), interrupted);
        }
        EXPECT_FALSE(consumer->offThread) << "fragments must arrive on the consumer's thread";
    }
    // The count covers all passes of the loop: one request for each case, those that end in an
    // error included.
    EXPECT_EQ(server.requestCount(), std::size(cases)) << "none of these is retried";
    const auto request = server.requests().front();
    EXPECT_EQ(request.header("x-api-key"), "sk-test");
    EXPECT_EQ(request.body, R"({"stream":true})");
}

TEST_F(StreamingTransportTest, AProviderFailureEventEndsTheStreamWithAnApiError)
{
    // The event after the failure must not be delivered, so "x" is the only fragment.
    server.enqueue(events({"data: x\n\n", "data: ERR:overloaded\n\n", "data: y\n\n"}));
    auto consumer = run();
    EXPECT_EQ(consumer->fragments, QStringList{"x"});
    ASSERT_TRUE(consumer->error);
    EXPECT_EQ(consumer->error->errorDescription(), QStringLiteral("API error: overloaded"));
}

TEST_F(StreamingTransportTest, AnswersCutAnywhereGiveTheSameFragments)
{
    // Cuts fall inside "data:", inside the line ends and inside the 2-, 3- and 4-byte characters.
    const QByteArray body = "data: gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\r\n\r\ndata: \xf0\x9f\x98\x80!\n\ndata: [DONE]\n\n";
    const QStringList expected = {QStringLiteral("gr\u00fc\u00df \u65e5"), QStringLiteral("\U0001F600!")};
    // Goes through each position inside the body, so the two pieces are never empty. The server
    // pauses 3 ms before the second, to make them arrive apart.
    for (qsizetype cut = 1; cut < body.size(); ++cut) {
        SCOPED_TRACE(cut);
        ScriptedResponse response = events({body.left(cut)});
        response.chunks.push_back({body.mid(cut), std::chrono::milliseconds(3)});
        server.enqueue(response);
        auto consumer = run();
        EXPECT_EQ(consumer->fragments, expected);
        EXPECT_TRUE(consumer->finished);
    }
}

TEST_F(StreamingTransportTest, RetriesATransientStatusOnce)
{
    const auto ok = events({"data: second\n\ndata: [DONE]\n\n"});
    // The expected waits follow from the fixture's timing. Retry-After 2 and 5 are 2 and 5 units
    // of 10 ms, so 0.02 and 0.05 seconds. 1.5 gives 0.015, which is below the usual 20 ms: a
    // positive header value replaces the delay and is not raised to it. Zero, a past date, an
    // unreadable value and a missing header fall back to the retry delay of 0.02.
    const struct {
        const char* name;
        ScriptedResponse first;
        double loggedWait; // seconds, as the retry line states it
    } cases[] = {
        {"503", status(503), 0.02},
        {"500", status(500), 0.02},
        {"502", status(502), 0.02},
        {"529", status(529), 0.02},
        {"429, Retry-After 2", status(429, "{}", {{"Retry-After", "2"}}), 0.02},
        {"429, Retry-After 5, the longest wait", status(429, "{}", {{"Retry-After", "5"}}), 0.05},
        {"429, Retry-After 0", status(429, "{}", {{"Retry-After", "0"}}), 0.02},
        {"429, Retry-After 1.5", status(429, "{}", {{"Retry-After", "1.5"}}), 0.015},
        {"429, a past date", status(429, "{}", {{"Retry-After", "Sun, 06 Nov 1994 08:49:37 GMT"}}), 0.02},
        {"429, unreadable", status(429, "{}", {{"Retry-After", "soon"}}), 0.02},
        {"429, no header", status(429), 0.02},
    };
    size_t expectedRequests = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.first);
        server.enqueue(ok);
        // A capture for this pass only; the fixture's own would return the retry line of the first
        // case each time.
        LogCapture caseLogs{Logger::ai().categoryName()};
        auto consumer = run();
        expectedRequests += 2;
        EXPECT_EQ(server.requestCount(), expectedRequests);
        EXPECT_EQ(consumer->fragments, QStringList{"second"}) << "only the second answer's text";
        EXPECT_TRUE(consumer->finished);
        const QString line = caseLogs.find(QStringLiteral("Stream HTTP "));
        // The "%f" format prints six decimals, so 20 ms reads as "0.020000s".
        EXPECT_EQ(line, QStringLiteral("Stream HTTP %1; retrying in %2s")
                            .arg(c.first.status).arg(QString::asprintf("%f", c.loggedWait)));
    }
    const auto requests = server.requests();
    EXPECT_EQ(requests[0].body, requests[1].body) << "the retry sends the same request";
    EXPECT_EQ(requests[1].header("x-api-key"), "sk-test");
    // Only a 429 is read before the retry, to tell a rate limit from a spent quota.
    for (const auto& [code, body] : mapped->snapshot())
        EXPECT_EQ(code, 429);
}

// A provider that asks for a longer wait than the stream waits is not asked again sooner: the
// error tells the user the wait the provider asked for, and nothing more is sent.
TEST_F(StreamingTransportTest, AWaitLongerThanTheStreamWaitsIsReportedWithoutARetry)
{
    // Answers any request beyond the queued one with a complete stream, so a retry would finish
    // without an error and fail the test.
    server.setDefaultResponse(events({"data: [DONE]\n\n"}));
    // Five units were still waited for in the test above; 5.2 is already too long. The error keeps
    // the exact 5.2 while its text says 5 seconds, and an infinite wait becomes "a moment". A 503
    // respects the header too, although its error does not carry the wait.
    const struct {
        const char* name;
        ScriptedResponse first;
        AIServiceError error;
        QString text;
    } cases[] = {
        {"429, Retry-After 20", status(429, "{}", {{"Retry-After", "20"}}), AIServiceError::rateLimited(20),
         QStringLiteral("Rate limited. Please wait 20 seconds and try again.")},
        {"429, Retry-After 5.2", status(429, "{}", {{"Retry-After", "5.2"}}), AIServiceError::rateLimited(5.2),
         QStringLiteral("Rate limited. Please wait 5 seconds and try again.")},
        {"429, Retry-After inf", status(429, "{}", {{"Retry-After", "inf"}}),
         AIServiceError::rateLimited(std::numeric_limits<double>::infinity()),
         QStringLiteral("Rate limited. Please wait a moment and try again.")},
        {"503, Retry-After 20", status(503, "{}", {{"Retry-After", "20"}}), AIServiceError::serverError(503),
         QStringLiteral("Server error (HTTP 503). Please try again later.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.requestCount();
        server.enqueue(c.first);
        LogCapture caseLogs{Logger::ai().categoryName()};
        auto consumer = run();
        ASSERT_TRUE(consumer->error);
        EXPECT_EQ(*consumer->error, c.error);
        EXPECT_EQ(consumer->error->errorDescription(), c.text);
        EXPECT_EQ(server.requestCount(), before + 1) << "the request was sent again before the wait was over";
        // The whole line is compared, so a line that goes on with "; retrying in" would fail.
        EXPECT_EQ(caseLogs.find(QStringLiteral("Stream HTTP ")), QStringLiteral("Stream HTTP %1").arg(c.first.status));
    }
}

TEST_F(StreamingTransportTest, A429ThatIsNoRateLimitIsFinal)
{
    // Were it retried, the second attempt would succeed.
    server.enqueue(status(429, "quota", {{"Retry-After", "1"}}));
    server.enqueue(events({"data: [DONE]\n\n"}));
    auto consumer = run();
    ASSERT_TRUE(consumer->error);
    // The mapper gave an API error and not a rate limit. That decides against the retry, even
    // though Retry-After 1 would be short enough to wait for.
    EXPECT_EQ(consumer->error->errorDescription(), QStringLiteral("API error: You exceeded your current quota."));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_TRUE(logs.find(QStringLiteral("retrying in")).isEmpty());
}

TEST_F(StreamingTransportTest, ASecondFailureGoesToTheStatusMapper)
{
    // The two bodies differ to show which answer was mapped. The first 503 is used up by the retry
    // without reaching the mapper; only the second is reported.
    server.enqueue(status(503, "first"));
    server.enqueue(status(503, "second"));
    server.enqueue(events({"data: [DONE]\n\n"}));
    auto consumer = run();
    ASSERT_TRUE(consumer->error);
    EXPECT_EQ(*consumer->error, AIServiceError::serverError(503));
    EXPECT_EQ(server.requestCount(), 2u) << "there is no third attempt";
    const auto calls = mapped->snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(503, QByteArray("second")));
}

TEST_F(StreamingTransportTest, OtherStatusesAreNeverRetried)
{
    // Were any of these retried, the second attempt would succeed.
    server.setDefaultResponse(events({"data: [DONE]\n\n"}));
    // 201 is in the list because success in the HTTP sense is not enough: its body goes to the
    // mapper like that of an error.
    for (int code : {401, 400, 404, 201}) {
        SCOPED_TRACE(code);
        const size_t before = server.requestCount();
        server.enqueue(status(code, "body of " + QByteArray::number(code)));
        auto consumer = run();
        ASSERT_TRUE(consumer->error);
        EXPECT_EQ(*consumer->error, AIServiceError::serverError(code));
        EXPECT_EQ(server.requestCount(), before + 1);
        // The record grows with each pass, so the newest entry belongs to this code.
        EXPECT_EQ(mapped->snapshot().back(), std::make_pair(code, QByteArray("body of " + QByteArray::number(code))));
        EXPECT_FALSE(logs.find(QStringLiteral("Stream HTTP %1").arg(code)).isEmpty());
    }
}

TEST_F(StreamingTransportTest, TheStatusMapperGetsAtMost8192BytesOfTheBody)
{
    // Each byte depends on its position, so the comparison shows that the mapper got the first
    // 8192 bytes of the 20000 and not some other part.
    QByteArray big(20000, 'x');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char('a' + i % 26);
    server.enqueue(status(400, big));
    auto consumer = run();
    ASSERT_TRUE(consumer->error);
    const auto calls = mapped->snapshot();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].second, big.left(8192));
}

TEST_F(StreamingTransportTest, ALostConnectionIsRetriedOnlyBeforeText)
{
    // An announced length makes the cut unmistakable: HTTP/1.1 chunked bodies cut by a close
    // can look complete to Qt.
    ScriptedResponse lostBeforeText = events({": hello\n"});
    lostBeforeText.declaredLength = 1000;
    lostBeforeText.closeMidBody = true;
    server.enqueue(lostBeforeText);
    server.enqueue(events({"data: again\n\ndata: [DONE]\n\n"}));
    auto retried = run();
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(retried->fragments, QStringList{"again"}) << (retried->error ? retried->error->errorDescription().toStdString() : "");
    EXPECT_TRUE(retried->finished);
    EXPECT_FALSE(logs.find(QStringLiteral("Stream connection error -1005; retrying in 0.020000s")).isEmpty())
        << logs.messages().join(QLatin1Char('\n')).toStdString();

    // Here a fragment is out before the connection breaks. A second attempt would deliver the
    // answer's text from the start again, so the loss is reported instead. The count rises from 2
    // to 3 and not to 4, and the last queued answer is never fetched.
    ScriptedResponse lostAfterText = events({"data: part\n\n"});
    lostAfterText.declaredLength = 1000;
    lostAfterText.closeMidBody = true;
    server.enqueue(lostAfterText);
    server.enqueue(events({"data: [DONE]\n\n"}));
    auto failed = run();
    EXPECT_EQ(server.requestCount(), 3u);
    EXPECT_EQ(failed->fragments, QStringList{"part"}) << "delivered text stays delivered";
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->kind(), AIServiceError::Kind::networkError);
    EXPECT_EQ(failed->error->underlying().code, NetworkError::networkConnectionLost);
}

TEST_F(StreamingTransportTest, AConnectionErrorAfterAStatusRetryIsFinal)
{
    // A stream has one retry for all causes. The 503 uses it up, so the lost connection that
    // follows is final, although it would have been retried as a first failure.
    server.enqueue(status(503));
    ScriptedResponse lost = events({": x\n"});
    lost.declaredLength = 1000;
    lost.closeMidBody = true;
    server.enqueue(lost);
    server.enqueue(events({"data: [DONE]\n\n"}));
    auto consumer = run();
    EXPECT_EQ(server.requestCount(), 2u);
    ASSERT_TRUE(consumer->error);
    EXPECT_EQ(consumer->error->kind(), AIServiceError::Kind::networkError);
    // A status that is retried is not mapped, and a lost connection has no status to map.
    EXPECT_TRUE(mapped->snapshot().empty());
}

TEST_F(StreamingTransportTest, ARefusedConnectionIsRetriedOnceThenReported)
{
    // A port that was just free: nothing listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    EventStreamSource s = source();
    // Only the request builder is replaced, so parser and mapper stay those of the fixture. Its
    // server is not contacted at all.
    s.makeRequest = [port](const QString&) -> std::expected<HttpRequest, AIServiceError> {
        HttpRequest request;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/v1/stream").arg(port));
        return request;
    };
    auto consumer = start(std::move(s));
    ASSERT_TRUE(consumer->waitForEnd());
    ASSERT_TRUE(consumer->error);
    EXPECT_EQ(consumer->error->underlying().code, NetworkError::cannotConnectToHost);
    EXPECT_EQ(consumer->error->errorDescription(),
              QStringLiteral("Network error: Couldn't connect to 127.0.0.1. Check your internet connection, then try again."));
    // Shows that a second attempt was made, which no request count could tell here because nothing
    // listens on the port.
    EXPECT_FALSE(logs.find(QStringLiteral("Stream connection error -1004; retrying in")).isEmpty());
    EXPECT_FALSE(logs.find(QStringLiteral("Stream network error: <private>")).isEmpty())
        << "the error's description stays out of the log";
}

TEST_F(StreamingTransportTest, AResponseHeadThatNeverComesTimesOutAndIsRetriedOnce)
{
    ScriptedResponse slow = events({"data: [DONE]\n\n"});
    // The head comes after 20 seconds but the request allows only 200 ms. Two slow answers are
    // queued so that the retry times out in the same way.
    slow.headDelay = std::chrono::seconds(20);
    server.enqueue(slow);
    server.enqueue(slow);
    auto consumer = run(std::chrono::milliseconds(200));
    ASSERT_TRUE(consumer->error);
    EXPECT_EQ(consumer->error->underlying().code, NetworkError::timedOut);
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(StreamingTransportTest, SilenceAfterTheHeadEndsInTheIdleTimeout)
{
    // The server pauses for a second, more than three times the idle timeout. No fragment is
    // expected, so the silence begins right after the head and before the first event.
    timing.idleTimeout = std::chrono::milliseconds(300);
    server.enqueue(events({"data: a\n\n", "data: b\n\n", "data: c\n\n"}, std::chrono::seconds(1)));
    auto consumer = run();
    EXPECT_TRUE(consumer->fragments.isEmpty());
    ASSERT_TRUE(consumer->error);
    EXPECT_EQ(consumer->error->kind(), AIServiceError::Kind::networkError);
    EXPECT_EQ(consumer->error->underlying().code, NetworkError::timedOut);
    EXPECT_FALSE(logs.find(QStringLiteral("Stream idle for over 0.300000s; timing out")).isEmpty());
    EXPECT_EQ(server.requestCount(), 1u) << "the transport's own timeout is never retried";
    // The server notices a closed connection only some time after the stream has ended, so the
    // count is waited for and not read at once.
    EXPECT_TRUE(waitUntil([&] { return server.abandonedCount() == 1; }, generous))
        << "the transfer is cancelled";
}

TEST_F(StreamingTransportTest, KeepAliveCommentsCountOnlyPer256Bytes)
{
    timing.idleTimeout = std::chrono::seconds(3);
    // Each comment has 4 bytes, so a block of 256 bytes takes 64 of them. At 50 ms apart that is
    // 3.2 seconds, just over the idle timeout of 3, so the stream counts as idle although data
    // keeps coming.
    std::vector<QByteArray> tiny(400, ": k\n");
    server.enqueue(events(tiny, std::chrono::milliseconds(50)));
    auto starved = run();
    ASSERT_TRUE(starved->error);
    EXPECT_EQ(starved->error->underlying().code, NetworkError::timedOut);
    EXPECT_FALSE(logs.find(QStringLiteral("Stream idle for over")).isEmpty());

    // Comments that fill a block of 256 bytes each time keep the stream alive well past the
    // idle timeout.
    std::vector<QByteArray> large(80, ":" + QByteArray(300, 'k') + "\n");
    // Each long comment has 302 bytes and so completes at least one block by itself. 80 of them at
    // 50 ms take about 4 seconds, longer than the idle timeout, before the text arrives.
    large.push_back("data: alive\n\ndata: [DONE]\n\n");
    server.enqueue(events(large, std::chrono::milliseconds(50)));
    auto alive = run();
    EXPECT_EQ(alive->fragments, QStringList{"alive"});
    EXPECT_TRUE(alive->finished);
}

TEST_F(StreamingTransportTest, TheDeadlineStopsAnAnswerThatKeepsFlowing)
{
    // 500 events at 10 ms apart need about 5 seconds, so the deadline of 1.5 falls in the middle.
    // Text arrives all the time, which rules out the idle timeout as the cause.
    timing.deadline = std::chrono::milliseconds(1500);
    std::vector<QByteArray> flowing(500, "data: " + QByteArray(300, 'w') + "\n\n");
    server.enqueue(events(flowing, std::chrono::milliseconds(10)));
    auto consumer = run();
    EXPECT_FALSE(consumer->fragments.isEmpty());
    EXPECT_LT(consumer->fragments.size(), 500);
    ASSERT_TRUE(consumer->error);
    EXPECT_EQ(consumer->error->underlying().code, NetworkError::timedOut);
    EXPECT_FALSE(logs.find(QStringLiteral("Stream exceeded 1.500000s wall-clock deadline")).isEmpty());
    EXPECT_TRUE(waitUntil([&] { return server.abandonedCount() == 1; }, generous))
        << "the transfer is cancelled";
}

TEST_F(StreamingTransportTest, CancellingDuringTheRetryWaitSendsNothingMore)
{
    // Long enough to cancel while the stream is still waiting. The log line tells the test that
    // the wait has begun.
    timing.retryDelay = std::chrono::seconds(2);
    server.enqueue(status(503));
    server.enqueue(events({"data: [DONE]\n\n"}));
    auto consumer = start();
    ASSERT_TRUE(waitUntil([&] { return !logs.find(QStringLiteral("Stream HTTP 503; retrying")).isEmpty(); }, generous));
    consumer->stream->cancel();
    // Outlasts the 2-second delay, so a retry that survived the cancel would have reached the
    // server by now.
    spinEventLoop(std::chrono::seconds(3));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(consumer->ends, 0) << "a cancelled stream reports nothing";
    EXPECT_TRUE(mapped->snapshot().empty());
}

TEST_F(StreamingTransportTest, DroppingTheStreamAbandonsTheTransfer)
{
    // About 3 seconds of steady text, so the server is still sending when the first fragment has
    // arrived and the consumer is dropped.
    std::vector<QByteArray> flowing(300, "data: " + QByteArray(4000, 'f') + "\n\n");
    server.enqueue(events(flowing, std::chrono::milliseconds(10)));
    auto consumer = start();
    ASSERT_TRUE(waitUntil([&] { return !consumer->fragments.isEmpty(); }, generous));
    // Destroys the stream without calling cancel. Letting go of it has to be enough to end the
    // transfer.
    consumer.reset();
    EXPECT_TRUE(waitUntil([&] { return server.abandonedCount() == 1; }, generous));
}

TEST_F(StreamingTransportTest, ARequestThatCannotBeBuiltSendsNothing)
{
    // An error returned by the builder reaches the consumer unchanged.
    EventStreamSource noKey = source();
    noKey.makeRequest = [](const QString&) -> std::expected<HttpRequest, AIServiceError> {
        return std::unexpected(AIServiceError::noAPIKey());
    };
    auto refused = start(std::move(noKey));
    ASSERT_TRUE(refused->waitForEnd());
    ASSERT_TRUE(refused->error);
    EXPECT_EQ(*refused->error, AIServiceError::noAPIKey());

    // A builder that throws must not take the process down. The exception's text becomes the
    // description of a network error, while the log line shows only a placeholder for it.
    EventStreamSource broken = source();
    broken.makeRequest = [](const QString&) -> std::expected<HttpRequest, AIServiceError> {
        throw std::runtime_error("key store exploded");
    };
    auto failed = start(std::move(broken));
    ASSERT_TRUE(failed->waitForEnd());
    ASSERT_TRUE(failed->error);
    EXPECT_EQ(failed->error->errorDescription(), QStringLiteral("Network error: key store exploded"));
    EXPECT_FALSE(logs.find(QStringLiteral("Stream setup error: <private>")).isEmpty());

    // Leaves time for a request sent by mistake to arrive before the count is checked.
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(StreamingTransportTest, ARedirectIsAnAnswerAndIsNeverFollowed)
{
    // A second server on another port is another origin. Each server's default answer carries its
    // own text, so a followed redirect would show as "stolen" or "followed" and finish without an
    // error.
    FakeHttpServer elsewhere;
    elsewhere.setDefaultResponse(events({"data: stolen\n\ndata: [DONE]\n\n"}));
    server.setDefaultResponse(events({"data: followed\n\ndata: [DONE]\n\n"}));
    const std::string otherOrigin =
        elsewhere.baseUrl().resolved(QUrl(QStringLiteral("/v1/stream"))).toString().toStdString();
    for (const std::string& location : {otherOrigin, std::string("/v1/moved")}) {
        SCOPED_TRACE(location);
        const size_t before = server.requestCount();
        // A 307 asks the client to repeat the same method and body at the new place. Following it
        // would hand the request, and with it the key in its header, to whatever server the answer
        // names.
        ScriptedResponse redirect = status(307, "moved");
        redirect.headers.emplace_back("Location", location);
        server.enqueue(redirect);
        auto consumer = run();
        ASSERT_TRUE(consumer->error);
        EXPECT_EQ(*consumer->error, AIServiceError::serverError(307));
        EXPECT_TRUE(consumer->fragments.isEmpty());
        EXPECT_EQ(server.requestCount(), before + 1);
    }
    // Checked after both passes: the other origin must not see even a request whose answer was
    // dropped.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}
