/*
 * Checks the scripted HTTP server with real Qt network requests: one test for what it answers and
 * records, one for a body that breaks off. The response is queued before the request is sent, and
 * the asynchronous reply must finish before its outcome is checked.
 */
#include "tests/support/FakeHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

using namespace kestrelink::test;

TEST(NetService, FakePeerAnswersAndLogsTheRequest)
{
    FakeHttpServer server;
    server.enqueue(ScriptedResponse::text(201, R"({"ok":true})"));

    QNetworkAccessManager manager;
    // The leading slash replaces any path of the base URL, and the query stays part of the path
    // the server records.
    QNetworkRequest request(server.baseUrl().resolved(QUrl(QStringLiteral("/v1/check?x=1"))));
    request.setRawHeader("X-Probe", "yes");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = manager.post(request, QByteArray(R"({"ping":1})"));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(reply->readAll(), QByteArray(R"({"ok":true})"));
    reply->deleteLater();

    const auto requests = server.requests();
    // Asserted, not just expected, because the checks below index the first entry.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/check?x=1");
    EXPECT_EQ(requests[0].header("x-probe"), "yes");
    EXPECT_EQ(requests[0].body, R"({"ping":1})");
}

TEST(NetService, ScriptedStreamCanCloseMidBody)
{
    FakeHttpServer server;
    ScriptedResponse response = ScriptedResponse::eventStream({"data: a\n\n", "data: b\n\n"}, 20ms);
    response.closeMidBody = true;
    server.enqueue(response);

    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(server.baseUrl()));
    QByteArray received;
    // Each readAll takes the bytes out of the reply, so the pieces are appended here and the read
    // after the wait adds only what is left.
    QObject::connect(reply, &QNetworkReply::readyRead, [&] { received += reply->readAll(); });
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    received += reply->readAll();
    EXPECT_EQ(received, "data: a\n\ndata: b\n\n");
    EXPECT_NE(reply->error(), QNetworkReply::NoError) << "a body cut short must surface as an error";
    reply->deleteLater();
}
