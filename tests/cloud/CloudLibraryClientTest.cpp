/*
 * Drives the cloud library client against a fake service and checks both what each call returns
 * and which requests the fake recorded. The fixture stages a library entry into a manifest plus a
 * folder of chunks, uploads these through the client, and lists or downloads them again. Scripted
 * answers take the place of the fake's own wherever a test needs a refusal, an odd body or a
 * particular page. An entry has to be staged before its upload, since staging also sets the folder
 * that the upload reads from. Two tests use other peers: a raw socket that does not speak HTTP,
 * and fakes that serve TLS.
 */
#include "core/cloud/CloudLibraryClient.h"
#include "core/cloud/CloudStagingFolders.h"
#include "core/library/LibraryStore.h"
#include "core/net/HttpClient.h"
#include "tests/cloud/CloudFixtures.h"
#include "tests/support/FakeCloudService.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHelpers.h"
#include "tests/library/LibraryFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace kestrelink;
using namespace kestrelink::test;

namespace {

using Manifest = CloudLibraryManifest;
using Failure = CloudManifestFailure;

// Expected with status 0, both when no HTTP answer could be had and when the client declines to
// send because the origin does not fit.
const QString unreachable = QStringLiteral("Could not reach the cloud library.");
// The general text. It stands in for an error answer whose own text is not usable, and comes with
// status 0 when the client itself gives up on a listing.
const QString requestFailed = QStringLiteral("Cloud request failed. Please retry.");

// QJsonObject keeps its keys sorted and the compact form adds no white space, so equal objects
// give equal bytes. The sign-in test depends on this when it compares a request body byte for
// byte.
QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Revision and title are derived from the id, so a test can tell items apart: "d" gives "r-d" and
// "T d". The fractional updatedAt shows whether fractions of a second survive the parsing.
QJsonObject itemJson(const QString& id, double recordedAt)
{
    return {{QStringLiteral("id"), id}, {QStringLiteral("revision"), QString(QStringLiteral("r-") + id)},
            {QStringLiteral("title"), QString(QStringLiteral("T ") + id)}, {QStringLiteral("recordedAt"), recordedAt},
            {QStringLiteral("updatedAt"), 1.5}};
}

// Builds one listing page whose cursor takes one of three forms: a text, a JSON null when next is
// empty, or no key at all when omitNext is set, whatever next holds. Both null and a missing key
// are expected to end a listing.
ScriptedResponse page(const QJsonArray& items, const std::optional<QString>& next, bool omitNext = false)
{
    QJsonObject object{{QStringLiteral("entries"), items}};
    if (!omitNext)
        object.insert(QStringLiteral("nextCursor"), next ? QJsonValue(*next) : QJsonValue(QJsonValue::Null));
    return ScriptedResponse::text(200, json(object));
}

class CloudClient : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, not of this list. The fake has to
    // stay declared ahead of the client and the session, because both are built from it.
    CloudClient() : client(fake.baseUrl(), http), session(fake.issueSession(QStringLiteral("ada@example.com"))) {}

    // Stages an entry with the given audio files into a fresh staging folder.
    Manifest staged(const LibraryEntry& entry)
    {
        // Each call replaces the folder, so stagingFolder belongs to the manifest staged last.
        // Uploading an earlier manifest with it would look for chunks in the wrong place.
        stagingFolder = CloudStagingFolders::newBackupFolder(library.path());
        auto manifest = Manifest::build(entry, library.path(), stagingFolder);
        // ASSERT macros need a function that returns void, so a failed build is recorded here and
        // the test goes on with an empty manifest. The streamed error() is evaluated only when the
        // expectation fails, that is, when there is an error to read.
        EXPECT_TRUE(manifest.has_value()) << manifest.error();
        return manifest.value_or(Manifest{});
    }

    // An entry with a recording whose first two chunks repeat, backed up to the fake.
    std::pair<Manifest, QByteArray> backedUp()
    {
        // The length is 2 * chunkSize + 10, which gives three chunks but two distinct digests:
        // chunks 0 and 1 are equal and chunk 2 is the 10-byte tail. Tests index these chunks and
        // count fetches on that basis.
        const QByteArray audio = patternBytes(chunkSize, 21) + patternBytes(chunkSize, 21) + patternBytes(10, 22);
        LibraryEntry entry = finishedEntry({QStringLiteral("microphone.m4a")});
        EXPECT_TRUE(library.writeAudio(entry, entry.audioFiles[0], audio));
        const Manifest manifest = staged(entry);
        // No known revision and no progress callback: this is a first upload.
        EXPECT_TRUE(client.putEntry(manifest, stagingFolder, std::nullopt, session, {}).has_value());
        return {manifest, audio};
    }

    CloudLibraryItem itemFor(const Manifest& manifest) const
    {
        return CloudLibraryItem{uuidText(manifest.entry.id), {}, manifest.entry.title, manifest.entry.date, 0};
    }

    FakeCloudService fake;
    // Goes before the fake, so that no kept-alive connection holds up the fake's shutdown.
    HttpClient http;
    CloudLibraryClient client;
    CloudLibrarySession session;
    LibraryFolder library;
    // Empty until staged() has run.
    QString stagingFolder;
};

// A peer on 127.0.0.1 that answers every connection with bytes that are not HTTP.
class NotHttpPeer {
public:
    // The socket is bound and listening before the constructor returns, so a client may connect at
    // once, even if the thread has not reached accept() yet.
    NotHttpPeer()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zero-initialising leaves the port at 0, which asks the kernel for a free one.
        // getsockname() below then overwrites the address with the port that was picked.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(m_socket, 4), 0);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, because the loop uses m_socket as soon as it runs.
        m_thread = std::thread([this] {
            while (true) {
                // Blocks until a client connects. An error is the way out of the loop, and the
                // destructor brings it about by shutting the socket down.
                const int connection = ::accept(m_socket, nullptr, nullptr);
                if (connection < 0)
                    return;
                char request[4096];
                // The request is read before the answer goes out, though its content does not
                // matter. Closing a TCP socket that still holds unread data can reset the
                // connection, and the client might then lose the answer and see a different
                // failure.
                static_cast<void>(::recv(connection, request, sizeof request, 0));
                // The first line does not begin with an HTTP version, so it cannot be taken for a
                // status line.
                static const char answer[] = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
                // The length leaves out the terminating zero byte. MSG_NOSIGNAL turns a write to a
                // closed connection into an error return, where SIGPIPE would end the whole test
                // process.
                static_cast<void>(::send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL));
                ::close(connection);
            }
        });
    }
    // On Linux, shutdown() wakes a thread blocked in accept(), which closing the descriptor alone
    // does not do reliably. Without it join() could wait forever, and a std::thread that is
    // destroyed unjoined terminates the process.
    ~NotHttpPeer()
    {
        ::shutdown(m_socket, SHUT_RDWR);
        ::close(m_socket);
        m_thread.join();
    }
    // Serves both as the client's base URL and as the session's service, so the two agree.
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }

private:
    int m_socket = -1;
    int m_port = 0;
    std::thread m_thread;
};

} // namespace

TEST_F(CloudClient, FailuresCarryTheServiceTextOnlyWhenItIsPlain)
{
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> message; // none: success
    };
    // Kept out of the table because Case has no room for headers. The target is a different port,
    // so following the redirect would not end in the 302 expected below.
    ScriptedResponse redirect = ScriptedResponse::text(302, "");
    redirect.headers.emplace_back("Location", "http://127.0.0.1:1/v1/session");
    // A service text is shown when the body is a JSON object whose values are all strings and
    // whose "error" is not blank: an extra "retry" text is accepted, while a number or a nested
    // object beside the error rejects the whole body. The long x body is 1 MiB plus 12 bytes of
    // JSON around it and falls back to the general text. The 600 y are cut to 500 characters, 499
    // of them kept plus an ellipsis. 299 still counts as success and 300 does not.
    const std::vector<Case> cases = {
        {400, R"({"error":"That address is not allowed."})", QStringLiteral("That address is not allowed.")},
        {503, R"({"error":"Down for maintenance.","retry":"later"})", QStringLiteral("Down for maintenance.")},
        {500, "", requestFailed},
        {500, "<html>Bad gateway</html>", requestFailed},
        {400, R"(["error"])", requestFailed},
        {400, R"({})", requestFailed},
        {400, R"({"error":"Too many.","code":429})", requestFailed},
        {400, R"({"error":"Nested.","detail":{"a":"b"}})", requestFailed},
        {400, R"({"message":"No error key."})", requestFailed},
        {400, R"({"error":"  "})", requestFailed},
        {400, "{\"error\":\"" + QByteArray(1024 * 1024, 'x') + "\"}", requestFailed},
        {400, "{\"error\":\"" + QByteArray(600, 'y') + "\"}", QString(499, QLatin1Char('y')) + QChar(0x2026)},
        {299, "", std::nullopt},
        {300, R"({"error":"Multiple."})", QStringLiteral("Multiple.")},
        // A byte order mark that starts the text is the service's too.
        {400, "{\"error\":\"\xEF\xBB\xBFMarked.\"}", QStringLiteral("\uFEFFMarked.")},
    };
    for (const Case& c : cases) {
        // Despite its name, failNext puts any scripted answer in place of the next matching one;
        // the 299 case uses it for a success.
        fake.failNext("DELETE", "/v1/session", ScriptedResponse::text(c.status, c.body));
        const auto result = client.endSession(session);
        if (!c.message) {
            EXPECT_TRUE(result.has_value()) << c.status;
            continue;
        }
        ASSERT_FALSE(result.has_value()) << c.status;
        // The body is cut to 80 bytes for the message, or a failure in the 1 MiB case would flood
        // the log.
        EXPECT_EQ(result.error(), CloudError(CloudServiceFailure{*c.message, c.status})) << c.body.left(80).constData();
    }
    fake.failNext("DELETE", "/v1/session", redirect);
    EXPECT_EQ(client.endSession(session).error().status(), 302) << "a redirect is an answer, never followed";
    // One request for each case and one for the redirect, 15 + 1 = 16. A silent retry would raise
    // the number.
    EXPECT_EQ(fake.requests().size(), cases.size() + 1);
}

TEST_F(CloudClient, ObjectExistenceReadsNotFoundAsAbsentAndOtherRefusalsAsFailures)
{
    const QString stored = fake.storeObject("chunk bytes");
    EXPECT_EQ(client.objectExists(stored, session), true);
    // This has the 64 characters of a SHA-256 digest in hex, but nothing was stored under it.
    EXPECT_EQ(client.objectExists(QString(64, QLatin1Char('0')), session), false);
    fake.failNext("HEAD", "/v1/objects/", ScriptedResponse::text(403, ""));
    // A refusal has to stay distinct from "absent", because an upload sends whatever the check
    // reports as absent. The scripted answer has no body, hence the general text.
    EXPECT_EQ(client.objectExists(stored, session), std::unexpected(CloudError(CloudServiceFailure{requestFailed, 403})));
}

TEST_F(CloudClient, SignInWaitsForTheLinkAndStampsTheSessionWithItsOrigin)
{
    // The challenge returned here is the handle for every poll below. A poll has three outcomes:
    // an error, a success holding no session while the link is unconfirmed, and a success holding
    // the session.
    const auto challenge = client.requestSignInLink(QStringLiteral("grace@example.com"));
    ASSERT_TRUE(challenge.has_value()) << challenge.error();
    EXPECT_EQ(json({{QStringLiteral("email"), QStringLiteral("grace@example.com")}}), fake.requests().back().body);

    const auto pending = client.pollSignIn(*challenge);
    ASSERT_TRUE(pending.has_value()) << pending.error();
    // The outer result succeeded and the inner optional is empty: still waiting is not an error.
    EXPECT_FALSE(pending->has_value());
    // Status 202 alone means pending, so a body that would not parse must make no difference.
    fake.failNext("POST", "/auth/poll", ScriptedResponse::text(202, "not even JSON"));
    const auto pendingAgain = client.pollSignIn(*challenge);
    ASSERT_TRUE(pendingAgain.has_value()) << pendingAgain.error();
    EXPECT_FALSE(pendingAgain->has_value()) << "202 is read without its body";

    fake.confirmSignIn(QStringLiteral("grace@example.com"));
    const auto signedIn = client.pollSignIn(*challenge);
    ASSERT_TRUE(signedIn.has_value() && signedIn->has_value());
    // The first dereference opens the expected result, the second the optional inside it.
    const CloudLibrarySession grace = **signedIn;
    EXPECT_EQ(grace.email, QStringLiteral("grace@example.com"));
    // Later calls compare this origin with the client's own and send nothing when the two differ.
    EXPECT_EQ(grace.service, fake.origin());
    EXPECT_TRUE(fake.isLiveToken(grace.token));
    const QJsonObject poll = QJsonDocument::fromJson(fake.requests("POST", "/auth/poll").back().body).object();
    EXPECT_EQ(poll.value(QLatin1StringView("pollSecret")).toString(), challenge->pollSecret);

    fake.failNext("POST", "/auth/poll",
                  ScriptedResponse::text(200, R"({"token":"t","accountID":"a","expiresAt":1})"));
    // A 200 answer has to be complete. Without "email" it is an unreadable answer, neither a
    // pending sign-in nor a session with an empty address.
    const auto noEmail = client.pollSignIn(*challenge);
    ASSERT_FALSE(noEmail.has_value());
    EXPECT_EQ(noEmail.error().message(), QStringLiteral("The cloud library's answer could not be read."));

    // Qt's reader alone would drop a byte order mark that starts a text.
    fake.failNext("POST", "/auth/poll",
                  ScriptedResponse::text(200, "{\"token\":\"t\",\"accountID\":\"\xEF\xBB\xBF" "a\",\"email\":\"e\",\"expiresAt\":1}"));
    // The literal above is split before the "a" because a hex escape takes in every hex digit that
    // follows, so "\xBFa" would be read as one escape. The mark has to survive parsing as U+FEFF.
    const auto marked = client.pollSignIn(*challenge);
    ASSERT_TRUE(marked.has_value() && marked->has_value());
    EXPECT_EQ((*marked)->accountID, QStringLiteral("\uFEFFa"));

    ASSERT_TRUE(client.endSession(grace).has_value());
    EXPECT_FALSE(fake.isLiveToken(grace.token));
    // The status shows that the service answered: the request with the ended token did go out and
    // was refused there.
    EXPECT_EQ(client.listEntries(grace).error().status(), 401);
}

TEST_F(CloudClient, ListingFollowsEncodedCursorsAndSortsStablyNewestFirst)
{
    // Three scripted pages are answered in the order they are queued. The first cursor holds a
    // space and an ampersand, so it reaches the service intact only if it is encoded.
    fake.http().enqueue(page({itemJson(QStringLiteral("a"), 10), itemJson(QStringLiteral("b"), 20)}, QStringLiteral("2 & 3")));
    fake.http().enqueue(page({itemJson(QStringLiteral("c"), 10)}, QStringLiteral("plain3")));
    fake.http().enqueue(page({itemJson(QStringLiteral("d"), 30), itemJson(QStringLiteral("e"), 10)}, std::nullopt, true));
    const auto items = client.listEntries(session);
    ASSERT_TRUE(items.has_value()) << items.error();
    QStringList order;
    for (const CloudLibraryItem& item : *items)
        order.append(item.id);
    // The items arrive as a 10, b 20, c 10, d 30, e 10. Sorting by time puts d and b first, and
    // the three that tie at 10 keep their order of arrival, even though they come from three
    // different pages.
    EXPECT_EQ(order, QStringList({"d", "b", "a", "c", "e"}));
    EXPECT_EQ(items->at(0), (CloudLibraryItem{QStringLiteral("d"), QStringLiteral("r-d"), QStringLiteral("T d"), 30, 1.5}));
    const auto listed = fake.requests("GET", "/v1/entries");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].path, "/v1/entries");
    // A bare ampersand would start a new query parameter and cut the cursor short after "2 ".
    EXPECT_EQ(listed[1].path, "/v1/entries?cursor=2%20%26%203");
    EXPECT_EQ(listed[2].path, "/v1/entries?cursor=plain3");

    // The fake's own pages, whose cursors hold a space and "&", reach the same place.
    for (int i = 0; i < 5; ++i)
        fake.setEntry(uuidText(QUuid::createUuid()), json({{QStringLiteral("entry"), QJsonObject{{QStringLiteral("date"), i}}}}));
    // With two entries to a page, the five entries stored above need three pages.
    fake.setPageSize(2);
    const auto all = client.listEntries(session);
    ASSERT_TRUE(all.has_value()) << all.error();
    EXPECT_EQ(all->size(), 5);
    // The entries were given the dates 0 to 4, so the newest one carries 4.
    EXPECT_EQ(all->front().recordedAt, 4);
}

TEST_F(CloudClient, ListingFailsWholeOnABadItemARepeatedCursorOrTooManyPages)
{
    QJsonObject noUpdate = itemJson(QStringLiteral("x"), 1);
    noUpdate.remove(QStringLiteral("updatedAt"));
    // The first page is good and the second holds the bad item. The listing must fail as a whole
    // and not hand back "a" alone, which would look like a complete library.
    fake.http().enqueue(page({itemJson(QStringLiteral("a"), 1)}, QStringLiteral("next")));
    fake.http().enqueue(page({noUpdate}, std::nullopt));
    const auto bad = client.listEntries(session);
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().is<CloudFormatError>());

    // The second page names the cursor that was just used to fetch it. Following it again could go
    // on without end, so the client gives up with status 0, as no answer was itself a refusal.
    fake.http().enqueue(page({}, QStringLiteral("same")));
    fake.http().enqueue(page({}, QStringLiteral("same")));
    EXPECT_EQ(client.listEntries(session), std::unexpected(CloudError(CloudServiceFailure{requestFailed, 0})));

    // This limit stays in force for the rest of the test; the listings further down use two pages
    // and remain under it. The cursors c0, c1 and c2 all differ, so the page limit is what stops
    // this one and not the check for repeats.
    client.setMaxPages(3);
    for (int i = 0; i < 3; ++i)
        fake.http().enqueue(page({}, QStringLiteral("c%1").arg(i)));
    const size_t before = fake.requests().size();
    EXPECT_EQ(client.listEntries(session), std::unexpected(CloudError(CloudServiceFailure{requestFailed, 0})));
    // The client stops with a cursor still in hand: a fourth page is never requested.
    EXPECT_EQ(fake.requests().size() - before, 3u);

    // Items and bytes are capped over all pages together, each page being within its own limit.
    const QJsonArray three = {itemJson(QStringLiteral("a"), 1), itemJson(QStringLiteral("b"), 2), itemJson(QStringLiteral("c"), 3)};
    // Measured on a page whose cursor is "more". The closing page has null there, which is two
    // bytes shorter, so both pages together take 2 * pageBytes - 2.
    const qint64 pageBytes = page(three, QStringLiteral("more")).chunks.front().data.size();
    // Each round breaks one limit and leaves the other ample. In the first, 3 + 3 = 6 items exceed
    // 5; in the second, the first page fits into pageBytes + 10 and the second page goes over.
    for (const auto& [items, bytes] : {std::pair<qsizetype, qint64>(5, 10 * pageBytes), std::pair<qsizetype, qint64>(100, pageBytes + 10)}) {
        client.setListingLimits(items, bytes);
        fake.http().enqueue(page(three, QStringLiteral("more")));
        fake.http().enqueue(page(three, std::nullopt));
        EXPECT_EQ(client.listEntries(session), std::unexpected(CloudError(CloudServiceFailure{requestFailed, 0})))
            << items << " items, " << bytes << " bytes";
    }
    // Six items against a limit of six must pass, so the item limit is inclusive.
    client.setListingLimits(6, 2 * pageBytes);
    fake.http().enqueue(page(three, QStringLiteral("more")));
    fake.http().enqueue(page(three, std::nullopt));
    // value_or turns a failed listing into size 0, so the expectation fails cleanly and no missing
    // value is read.
    EXPECT_EQ(client.listEntries(session).value_or(QList<CloudLibraryItem>()).size(), 6) << "at the limits";
}

TEST_F(CloudClient, UploadAsksOncePerDigestReportsEveryChunkAndStoresTheManifestLast)
{
    const QByteArray block = patternBytes(chunkSize, 31);
    const QByteArray tail = patternBytes(10, 32);
    LibraryEntry entry = finishedEntry({QStringLiteral("microphone.m4a"), QStringLiteral("system.caf")});
    // The two files make four chunks: block, block, tail and block again. They have two distinct
    // digests, and the tail is stored in the fake beforehand, so the block is the one object left
    // to upload.
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[0], block + block + tail));
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[1], block));
    const Manifest manifest = staged(entry);
    fake.storeObject(tail);

    QList<std::pair<int, int>> progress;
    const auto revision = client.putEntry(manifest, stagingFolder, std::nullopt, session,
                                          [&](int done, int total) { progress.append({done, total}); });
    ASSERT_TRUE(revision.has_value()) << revision.error();
    // Progress counts chunks, not transfers. Repeated chunks and those the cloud already holds are
    // reported too, so the total is 4 although one object is sent.
    EXPECT_EQ(progress, (QList<std::pair<int, int>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_EQ(fake.requests("HEAD").size(), 2u) << "one existence check per distinct digest";
    ASSERT_EQ(fake.requests("PUT", "/v1/objects/").size(), 1u) << "only the missing object goes up";
    EXPECT_EQ(fake.object(sha256Text(block)), block);
    const QString id = uuidText(entry.id);
    EXPECT_EQ(*revision, fake.revision(id));
    EXPECT_EQ(fake.entry(id), manifest.toJson().value());
    const auto requests = fake.requests();
    // The manifest goes last so that a stored entry never refers to chunks that are not there yet.
    // An upload that breaks off earlier leaves no entry behind.
    EXPECT_EQ(requests.back().path, "/v1/entries/" + id.toLatin1());
    // Without a known revision no If-Match header is sent; a header that is absent reads as empty
    // here.
    EXPECT_EQ(requests.back().header("if-match"), QByteArray());

    for (const RecordedRequest& request : requests) {
        // Object uploads carry raw bytes. All other requests of this upload, the HEAD checks among
        // them, are marked as JSON.
        const bool objectUpload = request.method == "PUT" && request.path.startsWith("/v1/objects/");
        EXPECT_EQ(request.header("content-type"), objectUpload ? "application/octet-stream" : "application/json")
            << request.method.constData() << ' ' << request.path.constData();
        EXPECT_EQ(request.header("authorization"), "Bearer " + session.token.toUtf8());
    }

    // Again with the revision: nothing is sent but the checks and the manifest.
    const auto second = client.putEntry(manifest, stagingFolder, *revision, session, {});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(fake.requests().back().header("if-match"), revision->toUtf8());
    // Still the single upload from the first round, since the fake keeps counting across both
    // calls.
    EXPECT_EQ(fake.requests("PUT", "/v1/objects/").size(), 1u);

    // A revision that is no longer current must come back as 412, so that an upload based on an
    // old state does not overwrite a newer entry.
    const auto stale = client.putEntry(manifest, stagingFolder, QStringLiteral("0123"), session, {});
    EXPECT_EQ(stale, std::unexpected(CloudError(CloudServiceFailure{QStringLiteral("This entry changed in the cloud."), 412})));
}

TEST_F(CloudClient, UploadStopsAtAFullCloudWithoutStoringTheManifest)
{
    LibraryEntry entry = finishedEntry({QStringLiteral("microphone.m4a")});
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[0], patternBytes(1000, 33)));
    const Manifest manifest = staged(entry);
    // One byte less than the 1000 bytes of audio, so the object upload is refused before it is the
    // manifest's turn.
    fake.setStorageLimit(999);
    const auto result = client.putEntry(manifest, stagingFolder, std::nullopt, session, {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().status(), 409);
    EXPECT_TRUE(result.error().message().contains(QStringLiteral("full (10 GB)")));
    EXPECT_EQ(fake.entry(uuidText(entry.id)), std::nullopt);
}

TEST_F(CloudClient, BackupRestoresByteIdenticalIntoAnotherLibrary)
{
    const auto [manifest, audio] = backedUp();
    const auto listed = client.listEntries(session);
    ASSERT_TRUE(listed.has_value() && listed->size() == 1) << listed.error();
    EXPECT_EQ(listed->front().id, uuidText(manifest.entry.id));

    LibraryFolder other;
    LibraryStore store(other.path());
    const QString folder = CloudStagingFolders::newRestoreFolder(other.path());
    // The count is taken before the download so that the comparison below covers this call alone.
    const size_t before = fake.requests("GET", "/v1/objects/").size();
    const auto download = client.downloadEntry(listed->front(), folder, session);
    ASSERT_TRUE(download.has_value()) << download.error();
    // Three chunks but two distinct digests, so the first object has to be written out twice from
    // a single fetch.
    EXPECT_EQ(fake.requests("GET", "/v1/objects/").size() - before, 2u) << "a repeated chunk is fetched once";
    EXPECT_EQ(download->manifest, manifest);
    EXPECT_EQ(download->revision, fake.revision(uuidText(manifest.entry.id)));
    // The finished audio lies in a subfolder of the folder passed in, and this path is what the
    // store is given to restore from.
    EXPECT_EQ(download->audioFolder, QDir(folder).filePath(QStringLiteral("restored")));

    ASSERT_TRUE(store.restore(download->manifest.entry, download->audioFolder).has_value());
    EXPECT_EQ(test::entryOf(store, manifest.entry.id), manifest.entry);
    EXPECT_EQ(fileBytes(other.audioPath(manifest.entry, QStringLiteral("microphone.m4a"))), audio);
}

TEST_F(CloudClient, DownloadRefusesAnswersThatDoNotVerifyAndWritesNothingOutsideItsFolder)
{
    const auto [manifest, audio] = backedUp();
    const QString id = uuidText(manifest.entry.id);
    const QString repeated = manifest.audio[0].chunks[0].sha256;
    const QString tailDigest = manifest.audio[0].chunks[2].sha256;
    const QByteArray stored = *fake.entry(id);
    // A valid manifest in every respect but its id, so the comparison with the requested id is
    // what has to refuse it.
    Manifest foreign = manifest;
    foreign.entry.id = QUuid::createUuid();
    // Announces one byte more than the limit but sends two bytes and closes. The refusal can thus
    // be tested without producing 64 MiB, and the status stays 200 because the service did answer.
    ScriptedResponse overlongManifest = ScriptedResponse::text(200, "{}");
    overlongManifest.declaredLength = size_t(CloudLibraryClient::manifestAnswerLimit) + 1;
    overlongManifest.closeMidBody = true;
    // Sent in pieces, without a total length up front. The first piece is exactly the expected 10
    // bytes and "more" follows, so a reader that stopped at the expected size would wrongly accept
    // it.
    ScriptedResponse chunkedTail;
    chunkedTail.chunks = {{patternBytes(10, 22), {}}, {"more", {}}};

    struct Case {
        const char* name;
        // Alters the fake just before the download. It runs inside the loop, after the state has
        // been put back, and not while the table is being built.
        std::function<void()> arrange;
        CloudError expected;
        QString itemID;
    };
    // Every case changes one thing in an otherwise good backup. The foreign manifest also gets the
    // revision that belongs to its own bytes, so that the id is what is refused and not an
    // outdated revision header. In the last case the stored data is untouched and the requested id
    // itself is at fault.
    const std::vector<Case> cases = {
        {"no revision header", [&] { fake.setRevisionHeader(id, std::nullopt); }, Failure::corruptAudio, id},
        {"an upper-case revision header",
         [&] { fake.setRevisionHeader(id, fake.revision(id)->toUpper().toLatin1()); }, Failure::corruptAudio, id},
        {"the manifest of another entry",
         [&] { fake.setRevisionHeader(id, fake.setEntry(id, foreign.toJson().value()).toLatin1()); },
         Failure::invalidManifest, id},
        {"a manifest over 64 MiB", [&] { fake.failNext("GET", "/v1/entries/", overlongManifest); },
         CloudServiceFailure{requestFailed, 200}, id},
        {"a chunk one byte short", [&] { fake.setObject(tailDigest, patternBytes(9, 22)); }, Failure::corruptAudio, id},
        {"a chunk with other bytes", [&] { fake.setObject(tailDigest, patternBytes(10, 23)); }, Failure::corruptAudio, id},
        {"a chunk longer than announced", [&] { fake.setObject(tailDigest, patternBytes(10, 22) + "x"); }, Failure::corruptAudio, id},
        {"a chunk running on without a length",
         [&] { fake.failNext("GET", "/v1/objects/" + tailDigest.toLatin1(), chunkedTail); }, Failure::corruptAudio, id},
        {"a chunk gone from the cloud", [&] { fake.removeObject(repeated); },
         CloudServiceFailure{QStringLiteral("No such object."), 404}, id},
        {"an item id that is not a UUID", [] {}, Failure::invalidManifest, QStringLiteral("../") + id},
    };
    const QByteArray repeatedBytes = *fake.object(repeated);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases change or remove data in the fake, so all of it is put back before each one. The
        // revision header comes after the entry because it is read from the entry just stored.
        fake.setEntry(id, stored);
        fake.setRevisionHeader(id, fake.revision(id)->toLatin1());
        fake.setObject(repeated, repeatedBytes);
        fake.setObject(tailDigest, patternBytes(10, 22));
        c.arrange();

        QTemporaryDir root;
        // Neither of these two levels exists yet. Nesting the folder leaves room inside the
        // temporary root where a stray file would be noticed.
        const QString folder = QDir(root.path()).filePath(QStringLiteral("download/Kestrelink-restore-1"));
        // The id is the one field filled in; revision, title and times are left empty.
        const auto result = client.downloadEntry(CloudLibraryItem{c.itemID, {}, {}, 0, 0}, folder, session);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected) << result.error();
        // The folder with the finished audio must not exist after a failure, or a caller could
        // take half a download for a whole one.
        EXPECT_FALSE(QFileInfo::exists(QDir(folder).filePath(QStringLiteral("restored"))));
        // Partly fetched data may stay under "download", but nothing may appear beside it.
        for (const auto& [path, bytes] : treeOf(root.path()))
            EXPECT_TRUE(path.startsWith(QStringLiteral("download"))) << path.toStdString();
    }

    // The service lists the entry under an id that differs from the manifest's only by
    // letter case: accepted.
    fake.setEntry(id.toLower(), stored);
    fake.setObject(repeated, repeatedBytes);
    fake.setObject(tailDigest, patternBytes(10, 22));
    QTemporaryDir root;
    const auto lower = client.downloadEntry(CloudLibraryItem{id.toLower(), {}, {}, 0, 0}, root.filePath(QStringLiteral("d")), session);
    ASSERT_TRUE(lower.has_value()) << lower.error();
    EXPECT_EQ(fileBytes(QDir(lower->audioFolder).filePath(QStringLiteral("microphone.m4a"))), audio);
}

TEST_F(CloudClient, HostileManifestsAreRefusedBeforeAnyFileIsNamed)
{
    const auto [manifest, audio] = backedUp();
    const QString id = uuidText(manifest.entry.id);
    const QJsonObject valid = QJsonDocument::fromJson(manifest.toJson().value()).object();
    // Qt's JSON accessors return copies, so changing the chunk alone would leave the manifest as
    // it was. The pieces are taken out from the outside in, changed, and put back from the inside
    // out: chunk, chunks, file, files, object.
    const auto hostile = [&](const std::function<void(QJsonObject& entry, QJsonObject& file, QJsonObject& chunk)>& change) {
        QJsonObject object = valid;
        QJsonObject entry = object.value(QLatin1StringView("entry")).toObject();
        QJsonArray files = object.value(QLatin1StringView("audio")).toArray();
        QJsonObject file = files[0].toObject();
        QJsonArray chunks = file.value(QLatin1StringView("chunks")).toArray();
        QJsonObject chunk = chunks[0].toObject();
        change(entry, file, chunk);
        chunks[0] = chunk;
        file.insert(QStringLiteral("chunks"), chunks);
        files[0] = file;
        object.insert(QStringLiteral("audio"), files);
        object.insert(QStringLiteral("entry"), entry);
        return json(object);
    };
    // Changes the name in the entry's list and in the audio record alike. If the two disagreed,
    // the manifest could be refused for the mismatch, and the name itself would go untested.
    const auto rename = [](const QString& name) {
        return [name](QJsonObject& entry, QJsonObject& file, QJsonObject&) {
            entry.insert(QStringLiteral("audioFiles"), QJsonArray{name});
            file.insert(QStringLiteral("name"), name);
        };
    };
    const std::vector<std::tuple<const char*, QByteArray, CloudError>> cases = {
        {"a name climbing out", hostile(rename(QStringLiteral("../../../outside.m4a"))), Failure::unsafeFile},
        {"an absolute name", hostile(rename(QStringLiteral("/tmp/outside.m4a"))), Failure::unsafeFile},
        {"a chunk digest with a path",
         hostile([](QJsonObject&, QJsonObject&, QJsonObject& chunk) {
             // The 6 characters of "../../" and 58 letters make 64, the length of a real digest,
             // so a check of the length alone would let it pass.
             chunk.insert(QStringLiteral("sha256"), QString(QStringLiteral("../../") + QString(58, QLatin1Char('a'))));
         }),
         Failure::invalidManifest},
        {"an entry id that is not a UUID",
         hostile([](QJsonObject& entry, QJsonObject&, QJsonObject&) { entry.insert(QStringLiteral("id"), QStringLiteral("..")); }),
         CloudFormatError{CloudFormatError::Kind::answer, {}}},
    };
    for (const auto& [name, body, expected] : cases) {
        SCOPED_TRACE(name);
        fake.setEntry(id, body);
        const size_t objectFetches = fake.requests("GET", "/v1/objects/").size();
        QTemporaryDir root;
        // The folder lies four levels deep so that a name climbing three levels would still land
        // inside the root: from the folder itself it leads to "a", where treeOf would find the
        // file.
        const QString folder = QDir(root.path()).filePath(QStringLiteral("a/b/c/Kestrelink-restore-1"));
        const auto result = client.downloadEntry(CloudLibraryItem{id, {}, {}, 0, 0}, folder, session);
        ASSERT_FALSE(result.has_value());
        // For an answer that cannot be parsed, the kind of error is compared and not its details;
        // the expected value in the table merely marks the type.
        if (expected.is<CloudFormatError>())
            EXPECT_TRUE(result.error().is<CloudFormatError>()) << result.error();
        else
            EXPECT_EQ(result.error(), expected) << result.error();
        // The manifest is judged as a whole before its first chunk is requested.
        EXPECT_EQ(fake.requests("GET", "/v1/objects/").size(), objectFetches);
        EXPECT_TRUE(treeOf(root.path()).empty()) << "nothing is created for a refused manifest";
    }
}

TEST_F(CloudClient, SessionsAndRequestsGoOnlyToTheOriginThatIssuedThem)
{
    CloudLibrarySession elsewhere = session;
    // A well-formed origin, but not the one this client talks to.
    elsewhere.service = QStringLiteral("https://cloud.kestrelink.com:443");
    EXPECT_EQ(client.listEntries(elsewhere), std::unexpected(CloudError(CloudServiceFailure{unreachable, 0})));
    EXPECT_EQ(client.endSession(elsewhere), std::unexpected(CloudError(CloudServiceFailure{unreachable, 0})));
    // The session is checked before anything is sent, so its token does not reach this service
    // either.
    EXPECT_TRUE(fake.requests().empty());

    const int port = fake.baseUrl().port();
    const std::vector<std::pair<QString, QString>> bases = {
        {QStringLiteral("https://cloud.kestrelink.com/api/v2?x=1#y"), QStringLiteral("https://cloud.kestrelink.com:443")},
        {QStringLiteral("HTTPS://Cloud.Kestrelink.COM:8443"), QStringLiteral("https://cloud.kestrelink.com:8443")},
        {QStringLiteral("http://127.0.0.9:%1").arg(port), QStringLiteral("http://127.0.0.9:%1").arg(port)},
        {QStringLiteral("http://[::1]:%1").arg(port), QStringLiteral("http://[::1]:%1").arg(port)},
        {QStringLiteral("http://cloud.kestrelink.com"), QString()},
        {QStringLiteral("http://localhost:%1").arg(port), QString()},
        {QStringLiteral("http://10.0.0.1"), QString()},
        {QStringLiteral("ftp://127.0.0.1"), QString()},
        {QStringLiteral("not a url"), QString()},
    };
    for (const auto& [base, origin] : bases)
        EXPECT_EQ(CloudLibraryClient(QUrl(base), http).origin(), origin) << base.toStdString();
    // A client can be built on a base that is not accepted. Its calls then fail as unreachable,
    // here at the first step of a sign-in.
    CloudLibraryClient plain(QUrl(QStringLiteral("http://cloud.kestrelink.com")), http);
    EXPECT_EQ(plain.requestSignInLink(QStringLiteral("a@b.c")), std::unexpected(CloudError(CloudServiceFailure{unreachable, 0})));

    // Only scheme, host and port count: a path and credentials in the base go nowhere.
    QUrl withExtras = fake.baseUrl();
    withExtras.setPath(QStringLiteral("/prefix/"));
    withExtras.setUserInfo(QStringLiteral("user:secret"));
    ASSERT_TRUE(CloudLibraryClient(withExtras, http).endSession(session).has_value());
    EXPECT_EQ(fake.requests().back().path, "/v1/session");
    // The user name and password in the base would otherwise be sent as Basic credentials; the
    // header must hold the session's token.
    EXPECT_EQ(fake.requests().back().header("authorization"), "Bearer " + session.token.toUtf8());
}

TEST_F(CloudClient, TextsTheServiceWantsBackInAHeaderMayNotBreakTheHeader)
{
    // A saved revision goes back as "If-Match" on the next upload, a token as "Authorization"
    // on every request: a line break in either would add a header the user never sent.
    const ScriptedResponse brokenRevision =
        ScriptedResponse::text(200, R"({"revision":"r1\r\nX-Injected: yes"})");
    // In both raw strings the backslash sequences are JSON escapes. They turn into real line
    // breaks when the client parses the answer, so the check has to look at the decoded text.
    const ScriptedResponse brokenToken = ScriptedResponse::text(
        200, R"({"token":"t\nX-Injected: yes","accountID":"a","email":"ada@example.com","expiresAt":1})");
    const QString unreadable = QStringLiteral("The cloud library's answer could not be read.");

    LibraryEntry entry = finishedEntry({QStringLiteral("system.caf")});
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[0], patternBytes(10, 41)));
    const Manifest manifest = staged(entry);
    fake.failNext("PUT", "/v1/entries/", brokenRevision);
    const auto saved = client.putEntry(manifest, stagingFolder, std::nullopt, session, {});
    ASSERT_FALSE(saved.has_value()) << saved->toStdString();
    EXPECT_EQ(saved.error().message(), unreadable);
    // The outcome is ignored, since this revision is made up. What counts is the header that the
    // fake recorded.
    static_cast<void>(client.putEntry(manifest, stagingFolder, QStringLiteral("r\t1"), session, {}));
    EXPECT_EQ(fake.requests().back().header("if-match"), "r\t1") << "a tab is part of a header value";

    const auto challenge = client.requestSignInLink(QStringLiteral("ada@example.com"));
    ASSERT_TRUE(challenge.has_value()) << challenge.error();
    fake.failNext("POST", "/auth/poll", brokenToken);
    const auto signedIn = client.pollSignIn(*challenge);
    ASSERT_FALSE(signedIn.has_value());
    EXPECT_EQ(signedIn.error().message(), unreadable);
    // Goes over every request of the test, so a stray header would show up wherever it was added.
    for (const RecordedRequest& request : fake.requests())
        EXPECT_EQ(request.header("x-injected"), QByteArray()) << request.method.constData() << ' ' << request.path.constData();
}

TEST_F(CloudClient, CancellingAnUploadEndsItAsCancelledWithoutStoringTheEntry)
{
    LibraryEntry entry = finishedEntry({QStringLiteral("microphone.m4a")});
    // One full chunk and 100 bytes more make two chunks, so work remains when the cancel arrives.
    ASSERT_TRUE(library.writeAudio(entry, entry.audioFiles[0], patternBytes(chunkSize + 100, 41)));
    const Manifest manifest = staged(entry);

    CloudCancellation cancelled;
    cancelled.cancel();
    // Cancelled before the start: the upload has to look at the flag before its first request.
    EXPECT_EQ(client.putEntry(manifest, stagingFolder, std::nullopt, session, {}, cancelled),
              std::unexpected(CloudError(CloudCancelled{})));
    EXPECT_TRUE(fake.requests().empty());

    // The upload's answer would come after two minutes: a cancel that waited for it shows,
    // however slow the machine.
    fake.delayAnswers("PUT", "/v1/objects/", std::chrono::seconds(120));
    CloudCancellation cancel;
    // putEntry blocks this thread until it ends, so the cancel has to come from another one.
    std::thread canceller([&] {
        // The cancelled upload above sent nothing, so the count of 2 belongs to this one and is
        // reached while the delayed answer is outstanding.
        fake.http().waitForRequests(2, std::chrono::seconds(60)); // the check, then the upload
        cancel.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = client.putEntry(manifest, stagingFolder, std::nullopt, session, {}, cancel);
    // Joined before the checks, since the thread refers to the local cancel and must have ended
    // before that goes away.
    canceller.join();
    EXPECT_EQ(result, std::unexpected(CloudError(CloudCancelled{})));
    // The thread waits at most 60 seconds before it cancels, which leaves 30 to finish, while an
    // upload that sat out the delayed answer would need at least 120.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(90));
    EXPECT_TRUE(fake.requests("PUT", "/v1/entries/").empty());
}

TEST_F(CloudClient, AnAnswerThatIsNotHttpIsAServiceOutOfReach)
{
    NotHttpPeer peer;
    const CloudLibraryClient other{QUrl(peer.origin()), http};
    CloudLibrarySession there = session;
    // Without this the session would be refused for its origin before any connection was made,
    // with the very same error, and the peer would never be asked.
    there.service = peer.origin();
    EXPECT_EQ(other.listEntries(there), std::unexpected(CloudError(CloudServiceFailure{unreachable, 0})));
}

// The service over TLS, with a certificate authority and certificates made for this run. The
// authority is trusted the way a desktop trusts one of its own: through the standard
// variable that names the certificate bundle.
TEST(CloudTls, OnlyACertificateTheSystemTrustsIsAccepted)
{
    const TestCertificates certificates;
    QTemporaryDir trust;
    const QString bundle = QDir(trust.path()).filePath(QStringLiteral("authorities.pem"));
    {
        // The inner scope closes the file, so its content is flushed to disk before a TLS
        // connection needs it.
        QFile file(bundle);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(certificates.authority()) > 0);
    }
    const QByteArray previous = qgetenv("SSL_CERT_FILE");
    // Set ahead of creating the HTTP client, so that the bundle is in place whenever the client
    // comes to read it.
    qputenv("SSL_CERT_FILE", QFile::encodeName(bundle));
    // qgetenv returns an empty value for an unset variable, so empty is put back as unset. Being
    // declared before the fakes and the HTTP client, the guard runs after they are gone, and later
    // tests in this process see the former setting.
    const auto restore = qScopeGuard([&] {
        if (previous.isEmpty())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", previous);
    });

    FakeCloudService trusted(TlsIdentity{certificates.signedServer().certificate, certificates.signedServer().privateKey});
    // Its certificate is not signed by the authority in the bundle, so it differs from the first
    // fake in just the point under test.
    FakeCloudService selfSigned(
        TlsIdentity{certificates.selfSignedServer().certificate, certificates.selfSignedServer().privateKey});
    // Goes before the fakes, so that no kept-alive connection holds up their shutdown.
    HttpClient http;
    ASSERT_EQ(trusted.baseUrl().scheme(), QStringLiteral("https"));

    const CloudLibrarySession session = trusted.issueSession(QStringLiteral("ada@example.com"));
    const auto listed = CloudLibraryClient(trusted.baseUrl(), http).listEntries(session);
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(trusted.requests().size(), 1u);

    const auto refused =
        CloudLibraryClient(selfSigned.baseUrl(), http).listEntries(selfSigned.issueSession(QStringLiteral("ada@example.com")));
    ASSERT_FALSE(refused.has_value());
    // The reason in brackets tells this apart from a service that is merely out of reach, which
    // would give the general unreachable text.
    EXPECT_EQ(refused.error().message(),
              QStringLiteral("Could not make a secure connection to the cloud library (The certificate is self-signed, and untrusted)."));
    // The handshake fails before any HTTP is written, so the token in the Authorization header
    // stays here.
    EXPECT_TRUE(selfSigned.requests().empty()) << "nothing was sent, the session least of all";
}
