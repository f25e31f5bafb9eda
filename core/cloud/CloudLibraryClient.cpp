/*
 * Signs a user in to the cloud library and lists, uploads and downloads entries as blocking calls
 * over an asynchronous HTTP transport. Each operation builds a Request and passes it to send,
 * which checks the origin and the status; send relies on exchange, which waits for the transport
 * and maps its errors. Large audio travels as chunks named by their SHA-256 digest: an upload
 * stores the chunks before the manifest that names them, and a download verifies the manifest
 * before it fetches any chunk. The state shared with other threads during a request is the one
 * inside CloudCancellation, guarded by its mutex.
 */
#include "core/cloud/CloudLibraryClient.h"

#include "core/cloud/BackupFiles.h"
#include "core/cloud/Sha256.h"
#include "core/common/Logging.h"
#include "core/common/UuidText.h"
#include "core/net/HttpClient.h"

#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace kestrelink {

namespace {

const QLoggingCategory& cloudLog()
{
    static const QLoggingCategory& category = makeLogger(QStringLiteral("Cloud"));
    return category;
}

CloudServiceFailure unreachable()
{
    return {QStringLiteral("Could not reach the cloud library."), 0};
}

// A failed handshake, most often a certificate this computer does not trust, in a sentence
// that names what could not be done.
NetworkError insecure(NetworkError error)
{
    // The transport's own prefix is cut off so that only the reason lands in the brackets: "SSL
    // handshake failed: expired" ends as "(expired)". The error code and the other fields stay as
    // they were.
    static const QString prefix = QStringLiteral("SSL handshake failed: ");
    const QString reason = error.description.startsWith(prefix) ? error.description.mid(prefix.size()) : error.description;
    error.description = QStringLiteral("Could not make a secure connection to the cloud library (%1).").arg(reason);
    return error;
}

CloudServiceFailure requestFailed(qint64 status)
{
    return {QStringLiteral("Cloud request failed. Please retry."), status};
}

} // namespace

QString CloudLibraryClient::originOf(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    // The fully encoded form is ASCII even for an international host name, so the later conversion
    // to Latin-1 in exchange loses nothing.
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    const QHostAddress address(url.host());
    if (scheme == QLatin1StringView("http")) {
        // Plain HTTP only ever to this machine: the fake service of the tests.
        if (address.isNull() || !address.isLoopback())
            return {};
    } else if (scheme != QLatin1StringView("https")) {
        return {};
    }
    const int port = url.port(scheme == QLatin1StringView("https") ? 443 : 80);
    const bool isIPv6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    return scheme + QStringLiteral("://") + (isIPv6 ? QLatin1Char('[') + host + QLatin1Char(']') : host)
        + QLatin1Char(':') + QString::number(port);
}

namespace {

// Encodes "/" and "?" too, so text from outside stays within one path segment or one query value:
// "a/b" becomes "a%2Fb".
QByteArray segment(const QString& text)
{
    return QUrl::toPercentEncoding(text);
}

QByteArray objectPath(const QString& digest)
{
    return "/v1/objects/" + segment(digest);
}

QByteArray jsonBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct FlatChunk {
    QString sha256;
    qint64 bytes;
};

// Lists the chunks file by file in manifest order and keeps repeats. Files made of chunks A, B and
// A give three items, which is why the callers track the digests they have already dealt with.
QList<FlatChunk> flatten(const CloudLibraryManifest& manifest)
{
    QList<FlatChunk> chunks;
    for (const auto& file : manifest.audio) {
        for (const auto& chunk : file.chunks)
            chunks.append({chunk.sha256, chunk.bytes});
    }
    return chunks;
}

} // namespace

CloudLibraryClient::CloudLibraryClient(const QUrl& baseURL)
    : CloudLibraryClient(baseURL, HttpClient::shared())
{
}

// A refused address does not fail the construction: m_origin stays empty and send turns every
// request away. The transport is not owned and must outlive the client.
CloudLibraryClient::CloudLibraryClient(const QUrl& baseURL, HttpClient& transport)
    : m_transport(&transport), m_origin(originOf(baseURL))
{
    if (m_origin.isEmpty())
        qCWarning(cloudLog) << "Cloud library address refused; every request will fail";
}

// Makes one blocking call out of the asynchronous transport: the callback stores the outcome under
// the cancellation's mutex and wakes this thread. It returns an answer of whatever status the
// transport delivers; judging the status is left to send.
CloudLibraryClient::Result<CloudLibraryClient::Answer> CloudLibraryClient::exchange(const Request& request,
                                                                                   const CloudCancellation& cancel) const
{
    Q_ASSERT_X(QThread::currentThread() != m_transport->thread(), "CloudLibraryClient",
               "blocks until the network thread answers");
    HttpRequest http;
    // The path must arrive percent-encoded, because strict parsing makes a malformed URL invalid
    // instead of repairing it.
    http.url = QUrl::fromEncoded(m_origin.toLatin1() + request.path, QUrl::StrictMode);
    http.method = request.method;
    http.headers.append(std::pair(QByteArray("Content-Type"), QByteArray("application/json")));
    if (request.session)
        http.headers.append(std::pair(QByteArray("Authorization"), "Bearer " + request.session->token.toUtf8()));
    for (const auto& [name, value] : request.headers) {
        // Removing before appending makes a request's header an override. An upload's
        // "application/octet-stream" thus replaces the JSON type instead of going out as a second
        // Content-Type.
        http.headers.removeIf([&](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
        http.headers.append({name, value});
    }
    http.body = request.body;
    http.bodyFile = request.uploadFile;
    http.timeout = m_idleTimeout;
    http.maxBodyBytes = request.answerLimit;
    // Error answers have a limit of their own, so a request for a 10-byte chunk can still receive
    // the service's longer error text.
    http.maxErrorBodyBytes = answerLimit;

    using Outcome = std::optional<std::expected<HttpResponse, NetworkError>>;
    // Outcome and state are held by shared pointers because a cancelled call returns without
    // waiting for the callback, which may still run later and must not write to a dead stack
    // frame.
    auto outcome = std::make_shared<Outcome>();
    const auto state = cancel.m_state;
    // The lock is held from the cancelled check until the handle is stored, so no cancellation
    // that takes this mutex can fall between the two. The mutex is not recursive, so send must not
    // run the callback on this thread before it returns.
    std::unique_lock lock(state->mutex);
    if (state->cancelled)
        return std::unexpected(CloudCancelled{});
    state->inFlight = m_transport->send(std::move(http), m_transport->context(),
                                        [state, outcome](std::expected<HttpResponse, NetworkError> response) {
                                            std::lock_guard answered(state->mutex);
                                            *outcome = std::move(response);
                                            state->changed.notify_all();
                                        });
    // Waiting releases the mutex, which lets the callback in. The predicate covers spurious
    // wake-ups as well as an answer or a cancellation that came before the wait began.
    state->changed.wait(lock, [&] { return outcome->has_value() || state->cancelled; });
    // The same cancellation serves all requests of an operation, so the handle of a finished one
    // is cleared while the lock is still held.
    state->inFlight = {};
    // An answer that arrives for a cancelled call is dropped.
    if (state->cancelled)
        return std::unexpected(CloudCancelled{});
    // The wait ended without a cancellation, so the callback has already stored the outcome and it
    // can be read without the lock.
    lock.unlock();

    auto& response = **outcome;
    if (!response) {
        const NetworkError& error = response.error();
        if (error.code == NetworkError::dataLengthExceedsMaximum) {
            qCWarning(cloudLog, "Cloud answer too large method=%s status=%d", request.method.constData(),
                      error.statusCode);
            // The caller's own failure applies to successful answers only. A chunk longer than the
            // manifest says becomes corruptAudio, while an oversized answer with status 500 stays
            // a service failure with status 500.
            const bool success = error.statusCode >= 200 && error.statusCode <= 299;
            if (success && request.oversizeFailure)
                return std::unexpected(*request.oversizeFailure);
            return std::unexpected(requestFailed(error.statusCode));
        }
        qCWarning(cloudLog, "Cloud request failed method=%s code=%d", request.method.constData(), int(error.code));
        // No HTTP answer: what spoke was not the service, or it went away before answering.
        if (error.code == NetworkError::badServerResponse || error.code == NetworkError::networkConnectionLost)
            return std::unexpected(unreachable());
        if (error.code == NetworkError::secureConnectionFailed)
            return std::unexpected(insecure(error));
        return std::unexpected(error);
    }
    return Answer{std::move(response->head), std::move(response->body)};
}

CloudLibraryClient::Result<CloudLibraryClient::Answer> CloudLibraryClient::send(const Request& request,
                                                                               const CloudCancellation& cancel) const
{
    // Both checks come before exchange, so neither a refused address nor a session of another
    // origin puts a byte on the network.
    if (m_origin.isEmpty())
        return std::unexpected(unreachable());
    if (request.session && request.session->service != m_origin) {
        qCWarning(cloudLog) << "Refused to send a cloud session to another origin";
        return std::unexpected(unreachable());
    }
    auto answer = exchange(request, cancel);
    if (!answer)
        return answer;
    const int status = answer->head.statusCode;
    qCDebug(cloudLog, "Cloud request method=%s status=%d bytes=%lld", request.method.constData(), status,
            qlonglong(answer->body.size()));
    // The status goes into the failure along with the service's text, because objectExistsChecked
    // needs it to recognise a 404.
    if (status < 200 || status > 299)
        return std::unexpected(cloudServiceFailure(answer->body, status));
    return answer;
}

CloudLibraryClient::Result<CloudLoginChallenge> CloudLibraryClient::requestSignInLink(const QString& email,
                                                                                     const CloudCancellation& cancel) const
{
    Request request{"POST", "/auth/request", jsonBody({{QStringLiteral("email"), email}})};
    const auto answer = send(request, cancel);
    if (!answer)
        return std::unexpected(answer.error());
    auto challenge = CloudLoginChallenge::fromJson(answer->body);
    if (!challenge)
        qCWarning(cloudLog) << "Sign-in answer unreadable:" << challenge.error().as<CloudFormatError>()->detail;
    return challenge;
}

// There are three outcomes: an error, a success without a session, which means poll again, and a
// success with one. The client's origin is passed to the decoder because send later compares the
// session's service with it.
CloudLibraryClient::Result<std::optional<CloudLibrarySession>> CloudLibraryClient::pollSignIn(
    const CloudLoginChallenge& challenge, const CloudCancellation& cancel) const
{
    Request request{"POST", "/auth/poll",
                    jsonBody({{QStringLiteral("id"), challenge.id}, {QStringLiteral("pollSecret"), challenge.pollSecret}})};
    const auto answer = send(request, cancel);
    if (!answer)
        return std::unexpected(answer.error());
    // Tested before decoding, since send treats 202 as a success like any other 2xx and a pending
    // answer is not read as a session.
    if (answer->head.statusCode == 202)
        return std::optional<CloudLibrarySession>();
    auto session = CloudLibrarySession::fromServiceJson(answer->body, m_origin);
    if (!session) {
        // The detail names keys only: the answer itself holds the token.
        qCWarning(cloudLog) << "Session answer unreadable:" << session.error().as<CloudFormatError>()->detail;
        return std::unexpected(session.error());
    }
    return std::optional<CloudLibrarySession>(std::move(*session));
}

// Follows the cursors page by page and returns all items or a failure, never a partial list.
// Pages, items and bytes are each limited, so the loop ends whatever the service answers.
CloudLibraryClient::Result<QList<CloudLibraryItem>> CloudLibraryClient::listEntries(const CloudLibrarySession& session,
                                                                                   const CloudCancellation& cancel) const
{
    QList<CloudLibraryItem> items;
    QSet<QString> seenCursors;
    std::optional<QString> cursor;
    qint64 bytes = 0;
    for (int page = 1;; ++page) {
        Request request{"GET", "/v1/entries", {}, session};
        if (cursor)
            request.path += "?cursor=" + segment(*cursor);
        request.answerLimit = pageAnswerLimit;
        const auto answer = send(request, cancel);
        if (!answer)
            return std::unexpected(answer.error());
        bytes += answer->body.size();
        // Counts the bytes of all pages so far, and reaching the limit exactly is allowed. With
        // the defaults, four full pages of 16 MiB make 64 MiB and pass; any byte in a fifth page
        // fails the listing.
        if (bytes > m_listingBytes) {
            qCWarning(cloudLog, "Listing stopped: more than %lld bytes", qlonglong(m_listingBytes));
            return std::unexpected(requestFailed(0));
        }
        auto decoded = CloudEntryPage::fromJson(answer->body);
        if (!decoded) {
            qCWarning(cloudLog) << "Listing page unreadable:" << decoded.error().as<CloudFormatError>()->detail;
            return std::unexpected(decoded.error());
        }
        items.append(decoded->entries);
        if (items.size() > m_maxItems) {
            qCWarning(cloudLog, "Listing stopped: more than %lld items", qlonglong(m_maxItems));
            return std::unexpected(requestFailed(0));
        }
        // The last page leaves the loop before the page limit is tested. With a limit of 3, a
        // third page without a cursor succeeds and a third page with one fails.
        if (!decoded->nextCursor)
            break;
        // A service that keeps handing out cursors would keep this loop, and the memory of
        // the listing, growing without end.
        if (seenCursors.contains(*decoded->nextCursor) || page >= m_maxPages) {
            qCWarning(cloudLog, "Listing stopped: repeated cursor or more than %d pages", m_maxPages);
            return std::unexpected(requestFailed(0));
        }
        // Every cursor is remembered, not just the previous one, so a cycle such as A, B, A is
        // caught as well.
        seenCursors.insert(*decoded->nextCursor);
        cursor = decoded->nextCursor;
    }
    // Stable, so recordings with equal times keep the order in which the service listed them.
    std::stable_sort(items.begin(), items.end(), [](const CloudLibraryItem& a, const CloudLibraryItem& b) {
        return a.recordedAt > b.recordedAt;
    });
    return items;
}

CloudLibraryClient::Result<bool> CloudLibraryClient::objectExists(const QString& digest,
                                                                  const CloudLibrarySession& session,
                                                                  const CloudCancellation& cancel) const
{
    return objectExistsChecked(digest, session, cancel);
}

CloudLibraryClient::Result<bool> CloudLibraryClient::objectExistsChecked(const QString& digest,
                                                                         const CloudLibrarySession& session,
                                                                         const CloudCancellation& cancel) const
{
    const auto answer = send(Request{"HEAD", objectPath(digest), {}, session}, cancel);
    if (answer)
        return true;
    // Only a 404 from the service means absent. Other failures are passed on, so a lost connection
    // is not mistaken for a missing object; status() is 0 for a network error and cannot match
    // here.
    if (answer.error().status() == 404)
        return false;
    return std::unexpected(answer.error());
}

// Uploads the chunks first and the manifest last, so a failure or cancellation on the way leaves
// no new manifest naming chunks that were not sent. Chunks already uploaded are not taken back.
CloudLibraryClient::Result<QString> CloudLibraryClient::putEntry(const CloudLibraryManifest& manifest,
                                                                 const QString& stagingFolder,
                                                                 const std::optional<QString>& revision,
                                                                 const CloudLibrarySession& session,
                                                                 const Progress& progress,
                                                                 const CloudCancellation& cancel,
                                                                 const std::optional<QSet<QString>>& knownPresent) const
{
    // Encoded before any upload, so an entry that cannot be written as JSON fails without sending
    // anything.
    const auto json = manifest.toJson();
    if (!json)
        return std::unexpected(json.error());
    const QList<FlatChunk> chunks = flatten(manifest);
    const int total = int(chunks.size());
    QSet<QString> handled;
    for (int i = 0; i < total; ++i) {
        // Checked for each chunk because a pass over a repeated or known digest sends no request
        // that would notice the cancellation.
        if (cancel.isCancelled())
            return std::unexpected(CloudCancelled{});
        const QString& digest = chunks[i].sha256;
        // The digest names a file of the staging folder: only a digest text may do that.
        if (!isDigestText(digest))
            return std::unexpected(CloudManifestFailure::invalidManifest);
        if (!handled.contains(digest)) {
            handled.insert(digest);
            // An empty set differs from no set: with an empty one every distinct chunk is sent
            // unasked, with none each distinct digest costs a HEAD request first.
            const auto exists = knownPresent ? Result<bool>(knownPresent->contains(digest))
                                             : objectExistsChecked(digest, session, cancel);
            if (!exists)
                return std::unexpected(exists.error());
            if (!*exists) {
                Request upload{"PUT", objectPath(digest), {}, session};
                upload.uploadFile = QDir(stagingFolder).filePath(digest);
                upload.headers = {{"Content-Type", "application/octet-stream"}};
                if (const auto sent = send(upload, cancel); !sent)
                    return std::unexpected(sent.error());
            }
        }
        // Reported for skipped and repeated chunks too, so the count reaches the total: A, B, A
        // gives 1, 2 and 3 of 3 with at most two uploads.
        if (progress)
            progress(i + 1, total);
    }
    Request store{"PUT", "/v1/entries/" + segment(uuidText(manifest.entry.id)), *json, session};
    // If-Match makes the store conditional on the revision the caller last saw. A refusal by the
    // service comes back through send as a failure with its status.
    if (revision)
        store.headers = {{"If-Match", revision->toUtf8()}};
    const auto answer = send(store, cancel);
    if (!answer)
        return std::unexpected(answer.error());
    auto saved = cloudSavedRevision(answer->body);
    if (!saved)
        qCWarning(cloudLog) << "Store answer unreadable:" << saved.error().as<CloudFormatError>()->detail;
    return saved;
}

// Works in stages: fetch and check the manifest, fetch each distinct chunk into "chunks", then
// rebuild the audio into "restored". A failure at any stage returns at once and leaves what was
// already written in the folder.
CloudLibraryClient::Result<CloudLibraryClient::Download> CloudLibraryClient::downloadEntry(
    const CloudLibraryItem& item, const QString& folder, const CloudLibrarySession& session,
    const CloudCancellation& cancel, const DownloadOptions& options) const
{
    // The id becomes part of a request path: only a UUID may.
    const auto id = parseUuidText(item.id);
    if (!id)
        return std::unexpected(CloudManifestFailure::invalidManifest);
    Request fetch{"GET", "/v1/entries/" + segment(item.id), {}, session};
    fetch.answerLimit = manifestAnswerLimit;
    const auto answer = send(fetch, cancel);
    if (!answer)
        return std::unexpected(answer.error());
    // The revision is the digest of the exact bytes received, so it is taken from the raw body;
    // JSON that was parsed and written again could differ.
    const QString revision = digestText(Sha256::of(answer->body));
    if (answer->head.header("X-Kestrelink-Revision") != revision.toLatin1()) {
        qCWarning(cloudLog) << "Downloaded entry does not match its revision";
        return std::unexpected(CloudManifestFailure::corruptAudio);
    }
    auto manifest = CloudLibraryManifest::fromJson(answer->body);
    if (!manifest) {
        qCWarning(cloudLog) << "Downloaded manifest unreadable:" << manifest.error().as<CloudFormatError>()->detail;
        return std::unexpected(manifest.error());
    }
    // Nothing of a manifest names a path before it has passed validation.
    if (auto valid = manifest->validate(); !valid)
        return std::unexpected(valid.error());
    // A valid manifest that belongs to another entry is refused too, so the caller gets the entry
    // it asked for.
    if (manifest->entry.id != *id)
        return std::unexpected(CloudManifestFailure::invalidManifest);
    if (options.beforeWriting) {
        if (auto allowed = options.beforeWriting(*manifest); !allowed)
            return std::unexpected(allowed.error());
    }
    const QList<FlatChunk> flat = flatten(*manifest);
    QSet<QString> distinct;
    for (const FlatChunk& chunk : flat)
        distinct.insert(chunk.sha256);
    // Fetching counts distinct chunks and rebuilding counts all of them. For A, B, A that is 2 + 3
    // = 5 steps: the fetches report 1 and 2, the rebuilding goes on from there.
    const int steps = int(distinct.size() + flat.size());
    int done = 0;

    const QString chunkFolder = QDir(folder).filePath(QStringLiteral("chunks"));
    if (auto made = BackupFiles::makeFolders(chunkFolder); !made)
        return std::unexpected(made.error());
    auto chunks = BackupFiles::openFolder(chunkFolder);
    if (!chunks)
        return std::unexpected(chunks.error());
    QSet<QString> fetched;
    for (const FlatChunk& chunk : flat) {
        if (fetched.contains(chunk.sha256))
            continue;
        fetched.insert(chunk.sha256);
        Request object{"GET", objectPath(chunk.sha256), {}, session};
        // The size in the manifest is the limit, so a longer answer fails in the transport instead
        // of being kept in memory. The size check below catches a shorter one.
        object.answerLimit = chunk.bytes;
        object.oversizeFailure = CloudManifestFailure::corruptAudio;
        const auto body = send(object, cancel);
        if (!body)
            return std::unexpected(body.error());
        // Size and digest are checked before the write, so a chunk file is only written from bytes
        // that match the manifest.
        if (body->body.size() != chunk.bytes || digestText(Sha256::of(body->body)) != chunk.sha256)
            return std::unexpected(CloudManifestFailure::corruptAudio);
        if (auto written = BackupFiles::replaceFileAt(*chunks, chunkFolder, chunk.sha256, body->body.constData(),
                                                      std::size_t(body->body.size()));
            !written)
            return std::unexpected(written.error());
        if (options.progress)
            options.progress(++done, steps);
    }
    // Catches a cancellation that came after the last answer, before the rebuilding starts.
    if (cancel.isCancelled())
        return std::unexpected(CloudCancelled{});
    const QString audioFolder = QDir(folder).filePath(QStringLiteral("restored"));
    CloudLibraryManifest::AssemblyOptions assembly;
    assembly.cancel = cancel;
    assembly.consumeChunks = true;
    // Here done stays at the number of fetched chunks and serves as the offset. The captured
    // references hold because assembly lives no longer than this call.
    if (options.progress)
        assembly.progress = [&](qsizetype rebuilt, qsizetype) { options.progress(done + int(rebuilt), steps); };
    if (auto restored = manifest->restoreAudio(chunkFolder, audioFolder, assembly); !restored)
        return std::unexpected(restored.error());
    return Download{std::move(*manifest), audioFolder, revision};
}

CloudLibraryClient::Result<void> CloudLibraryClient::endSession(const CloudLibrarySession& session,
                                                                const CloudCancellation& cancel) const
{
    // Any 2xx counts as ended and the body is not read. The caller's session object is left
    // unchanged.
    const auto answer = send(Request{"DELETE", "/v1/session", {}, session}, cancel);
    if (!answer)
        return std::unexpected(answer.error());
    return {};
}

} // namespace kestrelink
