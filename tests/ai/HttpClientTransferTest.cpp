/*
 * Covers how HttpClient moves bodies: uploads streamed from a file, size limits on answers, HEAD,
 * and cancelling in mid-upload. The first three use the scripted server and wait for the result
 * through sendAndWait. The cancel test uses a bare TCP peer instead, because it must control when
 * the other side reads, and it keeps the send handle that sendAndWait drops.
 */
#include "core/net/HttpClient.h"
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

using Result = std::optional<std::expected<HttpResponse, NetworkError>>;

Result sendAndWait(HttpClient& client, HttpRequest request)
{
    // The receiver lives no longer than this call, while the result is shared with the callback.
    // An empty optional means that 30 seconds passed without a delivery.
    QObject receiver;
    auto result = std::make_shared<Result>();
    client.send(std::move(request), &receiver, [result](std::expected<HttpResponse, NetworkError> r) {
        *result = std::move(r);
    });
    waitUntil([&] { return result->has_value(); }, std::chrono::seconds(30));
    return *result;
}

// Sets only the method and the URL. Limits, timeout and body keep the defaults of HttpRequest
// unless the test changes them.
HttpRequest requestTo(const FakeHttpServer& server, const QByteArray& method, const QString& path)
{
    HttpRequest request;
    request.method = method;
    request.url = server.baseUrl().resolved(QUrl(path));
    return request;
}

} // namespace

TEST(HttpClientTransfer, StreamsTheBodyFromAFileButNeverThroughALink)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk"));
    // The odd 17 bytes make the size no multiple of a power-of-two block, so the last piece read
    // from the file is a short one.
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    // The pattern repeats every 251 bytes, a prime, so it never lines up with power-of-two blocks.
    // A block that is dropped, doubled or swapped therefore changes the bytes the server records.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 31 % 251);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    ASSERT_TRUE(QFile::link(path, dir.filePath(QStringLiteral("link"))));

    FakeHttpServer server;
    server.setDefaultResponse(ScriptedResponse::text(201, "{}"));
    HttpClient client;
    HttpRequest upload = requestTo(server, "PUT", QStringLiteral("/v1/objects/x"));
    // Both kinds of body are set on purpose: the file has to win. In the loop below the text is
    // still there, and it must not be sent in place of a file that is refused.
    upload.body = "ignored";
    upload.bodyFile = path;
    const Result sent = sendAndWait(client, upload);
    ASSERT_TRUE(sent && sent->has_value());
    EXPECT_EQ((*sent)->head.statusCode, 201);
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].body, bytes);
    EXPECT_EQ(server.requests()[0].header("content-length"), QByteArray::number(bytes.size()));

    // The link points to the very file that was just uploaded, so it is refused for being a link
    // and not for its content. A missing file and a directory give the same error.
    for (const QString& refused : {dir.filePath(QStringLiteral("link")), dir.filePath(QStringLiteral("missing")), dir.path()}) {
        upload.bodyFile = refused;
        const Result failed = sendAndWait(client, upload);
        ASSERT_TRUE(failed && !failed->has_value()) << refused.toStdString();
        EXPECT_EQ(failed->error().code, NetworkError::cannotOpenFile);
    }
    EXPECT_EQ(server.requestCount(), 1u) << "nothing is sent for a body that cannot be read";
}

TEST(HttpClientTransfer, AnswersOverTheirLimitFailWithTheirStatus)
{
    FakeHttpServer server;
    HttpClient client;
    struct Case {
        const char* name;
        ScriptedResponse answer;
        int expectedStatus; // 0: the answer is taken whole
    };
    ScriptedResponse announcedHuge = ScriptedResponse::text(200, "small");
    // Announces 2^40 bytes but holds only the five of "small". The body never comes near the limit
    // of 100, so the failure has to come from the announced length alone.
    announcedHuge.declaredLength = size_t(1) << 40;
    announcedHuge.closeMidBody = true;
    ScriptedResponse chunkedOver;
    // Chunked bodies announce no length, so the client has to count. 60 bytes pass, and 60 + 60 =
    // 120 exceed 100. The next case adds up to 50 + 50 = 100, which is still allowed.
    chunkedOver.chunks = {{QByteArray(60, 'a'), {}}, {QByteArray(60, 'b'), {}}};
    ScriptedResponse chunkedAtLimit;
    chunkedAtLimit.chunks = {{QByteArray(50, 'a'), {}}, {QByteArray(50, 'b'), {}}};
    const std::vector<Case> cases = {
        {"a Content-Length over the limit", announcedHuge, 200},
        {"a chunked body passing the limit", chunkedOver, 200},
        {"a body of exactly the limit", chunkedAtLimit, 0},
        {"an error body within its own limit", ScriptedResponse::text(404, QByteArray(150, 'e')), 0},
        {"an error body over its own limit", ScriptedResponse::text(500, QByteArray(201, 'e')), 500},
    };
    for (const Case& c : cases) {
        server.enqueue(c.answer);
        HttpRequest request = requestTo(server, "GET", QStringLiteral("/object"));
        // The two limits differ so that the cases show which one applies: the 404 with 150 bytes
        // would fail under 100 but passes under 200, and the 500 with 201 bytes is one too many.
        request.maxBodyBytes = 100;
        request.maxErrorBodyBytes = 200;
        const Result result = sendAndWait(client, request);
        ASSERT_TRUE(result.has_value()) << c.name;
        if (c.expectedStatus == 0) {
            EXPECT_TRUE(result->has_value()) << c.name;
            continue;
        }
        ASSERT_FALSE(result->has_value()) << c.name;
        EXPECT_EQ(result->error().code, NetworkError::dataLengthExceedsMaximum) << c.name;
        EXPECT_EQ(result->error().statusCode, c.expectedStatus) << c.name;
    }
}

TEST(HttpClientTransfer, HeadAnswersWithoutWaitingForTheBodyItAnnounces)
{
    FakeHttpServer server;
    ScriptedResponse present = ScriptedResponse::text(200, QByteArray(5000, 'x'));
    server.enqueue(present);
    HttpClient client;
    HttpRequest head = requestTo(server, "HEAD", QStringLiteral("/v1/objects/abc"));
    // A client that waited for the 5000 announced bytes would run into this timeout, and one that
    // held the announced length against the limit of 100 would fail too. Only an answer that ends
    // with its head passes.
    head.timeout = std::chrono::seconds(3);
    head.maxBodyBytes = 100; // the announced length is the object's, not this answer's
    const Result result = sendAndWait(client, head);
    ASSERT_TRUE(result && result->has_value());
    EXPECT_EQ((*result)->head.statusCode, 200);
    EXPECT_TRUE((*result)->body.isEmpty());
    EXPECT_EQ(server.requests()[0].method, "HEAD");
}

TEST(HttpClientTransfer, CancellingAnUploadClosesTheConnectionBeforeTheBodyEnds)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("large"));
    // The body has to be far larger than the buffers between client and peer can hold, or it would
    // be gone before the cancel. Resizing gives the file its length without writing 64 MiB.
    const qint64 size = 64 * 1024 * 1024;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(size));
    file.close();

    // A peer that takes the head and then stops reading, so the body backs up in the client.
    QTcpServer peer;
    ASSERT_TRUE(peer.listen(QHostAddress::LocalHost));
    QTcpSocket* socket = nullptr;
    QObject::connect(&peer, &QTcpServer::newConnection, [&] {
        socket = peer.nextPendingConnection();
        // With a bounded buffer Qt stops taking data from the system once 64 KiB are waiting. The
        // connection then fills up and the client cannot go on sending.
        socket->setReadBufferSize(64 * 1024);
    });

    HttpClient client;
    QObject receiver;
    bool delivered = false;
    HttpRequest upload;
    upload.method = "PUT";
    upload.url = QUrl(QStringLiteral("http://127.0.0.1:%1/v1/objects/x").arg(peer.serverPort()));
    upload.bodyFile = path;
    const HttpClient::SendHandle handle =
        client.send(upload, &receiver, [&](std::expected<HttpResponse, NetworkError>) { delivered = true; });
    ASSERT_TRUE(waitUntil([&] { return socket && socket->bytesAvailable() > 0; }, 10s));
    // Gives the client time to fill the buffers, so the cancel comes in the middle of the body.
    spinEventLoop(100ms);

    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    // The peer reads again: it sees the end of the connection, not the end of the body.
    qint64 received = 0;
    ASSERT_TRUE(waitUntil([&] {
        // Reading inside the condition empties the bounded buffer on each pass. Without it the
        // peer would stay stuck and might not notice that the connection has ended.
        received += socket->readAll().size();
        return socket->state() == QAbstractSocket::UnconnectedState;
    }, 10s)) << "the connection stays open after the cancel";
    received += socket->readAll().size();
    EXPECT_LT(received, size) << "the whole body went out";
    spinEventLoop(100ms);
    EXPECT_FALSE(delivered) << "a cancelled send reports nothing";
}
