/*
 * Runs HttpClient against a scripted local server and checks what its callback gets: a whole
 * answer whatever the status, or a NetworkError when the transfer itself fails. Requests go
 * through sendAndWait, except where the receiver has to die first. Its outer optional is empty if
 * nothing was delivered in time, and the inner expected holds the answer or the error, so tests
 * check both levels before looking inside. The last test runs in a process of its own, because a
 * loaded TLS backend would spoil its result.
 */
#include "core/net/HttpClient.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

#include <cstdlib>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

using Result = std::optional<std::expected<HttpResponse, NetworkError>>;

Result sendAndWait(HttpClient& client, HttpRequest request, QObject& receiver)
{
    // The callback shares ownership of the result. If the 30-second wait gives up and this frame
    // is gone, a late answer still has valid memory to write to.
    auto result = std::make_shared<Result>();
    client.send(std::move(request), &receiver, [result](std::expected<HttpResponse, NetworkError> r) {
        *result = std::move(r);
    });
    waitUntil([&] { return result->has_value(); }, std::chrono::seconds(30));
    return *result;
}

} // namespace

TEST(HttpClient, SendsExactlyTheCallersHeadersAndReturnsTheWholeAnswer)
{
    FakeHttpServer server;
    ScriptedResponse answer = ScriptedResponse::text(401, R"({"error":{"message":"bad key"}})");
    answer.headers.emplace_back("Set-Cookie", "session=1");
    answer.headers.emplace_back("Retry-After", "3");
    server.enqueue(answer);
    server.enqueue(ScriptedResponse::text(200, "second"));
    HttpClient client;
    QObject receiver;

    HttpRequest request;
    request.url = server.baseUrl().resolved(QUrl(QStringLiteral("/v1/audio/transcriptions")));
    request.headers = {{"Authorization", "Bearer sk"}, {"Content-Type", "application/octet-stream"}};
    request.body = QByteArray(100000, 'a');
    const Result first = sendAndWait(client, request, receiver);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->head.statusCode, 401) << "a status is an answer, not a transfer failure";
    EXPECT_EQ((*first)->body, R"({"error":{"message":"bad key"}})");
    EXPECT_EQ((*first)->head.header("retry-after"), QByteArray("3"));

    // The same client sends the same request again. Had it kept the first answer's Set-Cookie, the
    // second recorded request would carry a cookie header.
    const Result second = sendAndWait(client, request, receiver);
    ASSERT_TRUE(second && second->has_value());
    EXPECT_EQ((*second)->body, "second");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body.size(), 100000);
    EXPECT_EQ(requests[0].header("authorization"), "Bearer sk");
    EXPECT_EQ(requests[1].header("cookie"), QByteArray()) << "no cookie is kept or sent";
}

TEST(HttpClient, ReportsConnectionFailuresWithTheirCodes)
{
    HttpClient client;
    QObject receiver;
    // Listening without naming a port lets the system pick a free one. Once the probe is closed
    // nothing listens there, so the connection is refused at once instead of timing out.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    HttpRequest refused;
    refused.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    const Result result = sendAndWait(client, refused, receiver);
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(result->error().code, NetworkError::cannotConnectToHost);
    EXPECT_FALSE(result->error().description.isEmpty());

    HttpRequest notHttp;
    notHttp.url = QUrl(QStringLiteral("file:///etc/hostname"));
    const Result refusedScheme = sendAndWait(client, notHttp, receiver);
    ASSERT_TRUE(refusedScheme && !refusedScheme->has_value());
    EXPECT_EQ(refusedScheme->error().code, NetworkError::unsupportedURL);
}

TEST(HttpClient, WaitsNoLongerThanTheRequestTimeout)
{
    FakeHttpServer server;
    ScriptedResponse slow = ScriptedResponse::text(200, "late");
    // The delay lies between the two limits: far above the 200 ms request timeout, yet below the
    // 30 seconds of sendAndWait. If the timeout were ignored, "late" would arrive after 20 seconds
    // and fail the test as a value.
    slow.headDelay = std::chrono::seconds(20);
    server.enqueue(slow);
    HttpClient client;
    QObject receiver;
    HttpRequest request;
    request.url = server.baseUrl();
    request.timeout = std::chrono::milliseconds(200);
    const Result result = sendAndWait(client, request, receiver);
    ASSERT_TRUE(result && !result->has_value());
    EXPECT_EQ(result->error().code, NetworkError::timedOut);
}

TEST(HttpClient, NothingIsDeliveredToAReceiverThatIsGone)
{
    FakeHttpServer server;
    ScriptedResponse slow = ScriptedResponse::text(200, "late");
    slow.headDelay = std::chrono::milliseconds(100);
    server.enqueue(slow);
    HttpClient client;
    bool called = false;
    {
        // The receiver dies at the end of this block, right after the send and before the server's
        // 100 ms delay is over. The flag is declared outside, so the callback's reference to it
        // stays valid.
        QObject receiver;
        HttpRequest request;
        request.url = server.baseUrl();
        client.send(request, &receiver, [&called](auto) { called = true; });
    }
    // Seeing the request at the server proves that it was sent, so the silence that follows is not
    // for want of an answer. The 400 ms then outlast the 100 ms delay.
    ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(30)));
    spinEventLoop(std::chrono::milliseconds(400));
    EXPECT_FALSE(called);
}

namespace {

// Searches the list of files mapped into this process, which Linux keeps under /proc, for a
// library from Qt's TLS plugin directory. A map that cannot be opened counts as not loaded.
bool tlsBackendLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("/plugins/tls/");
}

// In a fresh process: a client made where the environment names a certificate bundle, and a
// plain request on 127.0.0.1, load no TLS backend; the first secure request does.
[[noreturn]] void loadTlsOnlyForASecureRequest()
{
    const TestCertificates certificates;
    QTemporaryDir trust;
    const QString bundle = QDir(trust.path()).filePath(QStringLiteral("authorities.pem"));
    QFile file(bundle);
    if (!file.open(QIODevice::WriteOnly) || file.write(certificates.authority()) <= 0)
        std::exit(3);
    file.close();
    // Has to be set before the client is constructed, since the test also covers what construction
    // does when a bundle is named.
    qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));

    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(200, "plain"));
    HttpClient client;
    QObject receiver;
    HttpRequest plain;
    plain.url = server.baseUrl().resolved(QUrl(QStringLiteral("/plain")));
    const Result answered = sendAndWait(client, plain, receiver);
    if (!answered || !answered->has_value())
        std::exit(4);
    if (tlsBackendLoaded())
        std::exit(1);

    // The secure request needs no peer. It goes to a port that was just closed and its result is
    // ignored; only the loading of the backend counts.
    QTcpServer closed;
    if (!closed.listen(QHostAddress::LocalHost))
        std::exit(5);
    HttpRequest secure;
    secure.url = QUrl(QStringLiteral("https://127.0.0.1:%1/secure").arg(closed.serverPort()));
    closed.close();
    sendAndWait(client, secure, receiver);
    std::exit(tlsBackendLoaded() ? 0 : 2);
}

} // namespace

TEST(HttpClientDeathTest, TheTlsBackendLoadsWithTheFirstSecureRequestNotWithTheClient)
{
    // A process of its own, started afresh: nothing this one loaded counts.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit codes 3, 4 and 5 mean that the preparation failed: the bundle was not written, the
    // plain request got no answer, or no port could be opened.
    EXPECT_EXIT(loadTlsOnlyForASecureRequest(), ::testing::ExitedWithCode(0), "")
        << "exit 1: loaded by the client or a plain request; exit 2: not loaded by a secure one";
}
