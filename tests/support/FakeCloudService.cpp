/*
 * Answers HTTP requests as an in-memory cloud library: sign-in by email, bearer sessions, objects
 * named by their SHA-256, and entries kept as JSON manifests. The HTTP server hands each request
 * to answer, which notes any hold, lets answerNow choose the response, then keeps it back until
 * release. answerNow tries scripted failures first, then routes to the answer methods, which work
 * on the same maps that the test-side setters fill. One mutex guards that state; methods ending in
 * Locked expect the caller to hold it, the others take it themselves.
 */
#include "tests/support/FakeCloudService.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>
#include <QUuid>

namespace kestrelink::test {

namespace {

// An independent hash (not the product's) so that the fake checks the client, not itself.
QString hexDigest(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

ScriptedResponse json(int status, const QJsonObject& object)
{
    return ScriptedResponse::text(status, QJsonDocument(object).toJson(QJsonDocument::Compact));
}

ScriptedResponse error(int status, const QString& message)
{
    return json(status, {{QStringLiteral("error"), message}});
}

ScriptedResponse empty(int status)
{
    return ScriptedResponse::text(status, {});
}

// Milliseconds since the epoch, as a double because the value goes into JSON numbers and is
// compared with expiry times of that type.
double nowMs()
{
    return double(QDateTime::currentMSecsSinceEpoch());
}

// The same address gives the same account on each sign-in, since the id is the first 12 hex digits
// of its digest.
QString accountFor(const QString& email)
{
    return QStringLiteral("acct-") + hexDigest(email.toUtf8()).left(12);
}

// Routes are compared without the query: "/v1/entries?cursor=x" becomes "/v1/entries", and queryOf
// gives "cursor=x".
QByteArray pathOnly(const QByteArray& target)
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QByteArray queryOf(const QByteArray& target)
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? QByteArray() : target.mid(query + 1);
}

// The chunk digests a manifest names, or none when it cannot be read as one.
std::optional<std::vector<QString>> namedObjects(const QByteArray& manifest)
{
    // Only a document that is not a JSON object counts as unreadable. An object without "audio"
    // gives an empty list instead, so answerEntry accepts it as a manifest that names nothing.
    const QJsonDocument document = QJsonDocument::fromJson(manifest);
    if (!document.isObject())
        return std::nullopt;
    std::vector<QString> names;
    for (const QJsonValue& file : document.object().value(QLatin1StringView("audio")).toArray()) {
        for (const QJsonValue& chunk : file.toObject().value(QLatin1StringView("chunks")).toArray())
            names.push_back(chunk.toObject().value(QLatin1StringView("sha256")).toString());
    }
    return names;
}

} // namespace

FakeCloudService::FakeCloudService(const std::optional<TlsIdentity>& tls)
    : m_http(tls, false)
{
    // The handler always returns an engaged optional, so unknown paths too are answered here, with
    // the errors answerNow picks.
    m_http.setHandler([this](const RecordedRequest& request) { return std::optional(answer(request)); });
}

FakeCloudService::~FakeCloudService()
{
    // Handlers may still be waiting in answer. This body runs before the members are destroyed, so
    // they are woken while the mutex and condition variable still exist.
    releaseAnswers();
}

QString FakeCloudService::origin() const
{
    return m_http.baseUrl().scheme() + QStringLiteral("://127.0.0.1:%1").arg(m_http.port());
}

// The prefix is matched against the recorded target, query included, so "/v1/entries" finds
// listings with a cursor as well as single entries.
std::vector<RecordedRequest> FakeCloudService::requests(const QByteArray& method, const QByteArray& prefix) const
{
    std::vector<RecordedRequest> matching;
    for (const RecordedRequest& request : m_http.requests()) {
        if (request.method == method && request.path.startsWith(prefix))
            matching.push_back(request);
    }
    return matching;
}

QString FakeCloudService::cursorFor(int offset)
{
    // The space and the ampersand make a client encode the cursor. Sent raw, "after 2&more" splits
    // at the ampersand and arrives as "after 2", which answerListing refuses as unknown.
    return QStringLiteral("after %1&more").arg(offset);
}

void FakeCloudService::confirmSignIn(const QString& email)
{
    std::lock_guard lock(m_mutex);
    // The confirmation belongs to the address, not to one challenge, and is not used up: it may
    // come before the sign-in request, and later challenges for the address can be redeemed on
    // their first poll.
    m_confirmedEmails.insert(email);
}

CloudLibrarySession FakeCloudService::issueSession(const QString& email)
{
    std::lock_guard lock(m_mutex);
    return newSessionLocked(email);
}

// Needs m_mutex held by the caller: answerPoll calls it in the middle of redeeming a challenge,
// under the lock it already has.
CloudLibrarySession FakeCloudService::newSessionLocked(const QString& email)
{
    CloudLibrarySession session;
    session.token = hexDigest(QUuid::createUuid().toByteArray());
    session.accountID = accountFor(email);
    session.email = email;
    // 30 days in milliseconds, 2,592,000,000, is more than a 32-bit int holds; starting from 30.0
    // keeps the whole product in double.
    session.expiresAt = nowMs() + 30.0 * 24 * 3600 * 1000;
    session.service = origin();
    // The set keeps no expiry, so isLiveToken accepts the token until it is revoked or its session
    // is deleted.
    m_liveTokens.insert(session.token);
    return session;
}

void FakeCloudService::revokeAllSessions()
{
    std::lock_guard lock(m_mutex);
    m_liveTokens.clear();
}

bool FakeCloudService::isLiveToken(const QString& token) const
{
    std::lock_guard lock(m_mutex);
    return m_liveTokens.contains(token);
}

void FakeCloudService::setChallengeExpiry(std::optional<double> expiresAtMs)
{
    std::lock_guard lock(m_mutex);
    // Read when a challenge is created, so challenges already handed out keep their expiry. A time
    // in the past makes the poll answer 410; nullopt brings back the 15 minutes.
    m_challengeExpiry = expiresAtMs;
}

QString FakeCloudService::storeObject(const QByteArray& bytes)
{
    const QString name = hexDigest(bytes);
    setObject(name, bytes);
    return name;
}

// Stores the bytes under any name without checking the digest or the storage limit, unlike a PUT,
// so a test can plant an object whose content does not match its name.
void FakeCloudService::setObject(const QString& name, const QByteArray& bytes)
{
    std::lock_guard lock(m_mutex);
    m_objects[name] = bytes;
}

void FakeCloudService::removeObject(const QString& name)
{
    std::lock_guard lock(m_mutex);
    // Entries that name the object stay as they are; their manifests then point at something a GET
    // answers with 404.
    m_objects.erase(name);
}

std::optional<QByteArray> FakeCloudService::object(const QString& name) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_objects.find(name);
    return it == m_objects.end() ? std::nullopt : std::optional(it->second);
}

size_t FakeCloudService::objectCount() const
{
    std::lock_guard lock(m_mutex);
    return m_objects.size();
}

// Skips the checks a PUT makes on the manifest and its objects, and returns the revision that a
// client would send as If-Match.
QString FakeCloudService::setEntry(const QString& id, const QByteArray& manifest)
{
    std::lock_guard lock(m_mutex);
    m_entries[id] = manifest;
    return hexDigest(manifest);
}

std::optional<QByteArray> FakeCloudService::entry(const QString& id) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    return it == m_entries.end() ? std::nullopt : std::optional(it->second);
}

std::optional<QString> FakeCloudService::revision(const QString& id) const
{
    // No lock here, because entry takes the mutex itself. The result is the digest of the stored
    // manifest, whatever setRevisionHeader has put in its place for GET.
    const auto stored = entry(id);
    return stored ? std::optional(hexDigest(*stored)) : std::nullopt;
}

void FakeCloudService::setRevisionHeader(const QString& id, std::optional<QByteArray> header)
{
    std::lock_guard lock(m_mutex);
    // Two levels of absence matter: an id missing from this map gets its true digest as header,
    // while an id stored with nullopt gets no header at all.
    m_revisionHeaders[id] = std::move(header);
}

void FakeCloudService::setStorageLimit(std::optional<qint64> bytes)
{
    std::lock_guard lock(m_mutex);
    m_storageLimit = bytes;
}

void FakeCloudService::setPageSize(int size)
{
    std::lock_guard lock(m_mutex);
    // At least 1, because answerListing steps through the offsets by this size and a step of 0
    // would never end.
    m_pageSize = std::max(1, size);
}

void FakeCloudService::failNext(const QByteArray& method, const QByteArray& prefix, ScriptedResponse answer, int times)
{
    std::lock_guard lock(m_mutex);
    // Rules are tried in the order they were added, and the first with uses left answers. With two
    // rules of one use each for the same request, the first call gets the first answer and the
    // second call the other.
    m_rules.push_back({method, prefix, std::move(answer), times});
}

void FakeCloudService::delayAnswers(const QByteArray& method, const QByteArray& prefix, std::chrono::milliseconds delay)
{
    std::lock_guard lock(m_mutex);
    m_delays.push_back({method, prefix, delay});
}

// Counts object bytes only; manifests take nothing from the limit. Needs m_mutex held.
qint64 FakeCloudService::storedBytesLocked() const
{
    qint64 total = 0;
    for (const auto& [name, bytes] : m_objects)
        total += bytes.size();
    return total;
}

void FakeCloudService::holdAnswers(const QByteArray& method, const QByteArray& prefix)
{
    std::lock_guard lock(m_mutex);
    m_holds.emplace_back(method, prefix);
}

void FakeCloudService::releaseAnswers()
{
    {
        std::lock_guard lock(m_mutex);
        m_holds.clear();
        // A counter rather than a flag: a waiter compares it with the value it saw on arrival, so
        // a new hold set right after the release cannot catch that waiter again.
        ++m_releases;
    }
    m_released.notify_all();
}

size_t FakeCloudService::heldCount() const
{
    std::lock_guard lock(m_mutex);
    // Counts handlers waiting at this moment. It can stay above zero shortly after releaseAnswers,
    // until each has woken and counted itself out.
    return m_held;
}

ScriptedResponse FakeCloudService::answer(const RecordedRequest& request)
{
    // The release count is noted before the request is worked on. If the count goes from 0 to 1
    // while answerNow runs, the wait below sees the difference and returns at once instead of
    // missing the release.
    std::optional<uint64_t> heldUntil;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [method, prefix] : m_holds) {
            if (method == request.method && request.path.startsWith(prefix))
                heldUntil = m_releases;
        }
    }
    // The request takes effect before the hold: a held PUT has already stored its data while the
    // client still waits to hear of it.
    ScriptedResponse result = answerNow(request);
    if (heldUntil) {
        std::unique_lock lock(m_mutex);
        ++m_held;
        m_released.wait(lock, [&] { return m_releases != *heldUntil; });
        --m_held;
    }
    return result;
}

ScriptedResponse FakeCloudService::answerNow(const RecordedRequest& request)
{
    const QByteArray path = pathOnly(request.path);
    std::chrono::milliseconds delay{0};
    {
        // This lock ends with the block, before routing, because isLiveToken and the answer
        // methods lock the mutex again.
        std::lock_guard lock(m_mutex);
        // The last matching delay wins and they do not add up: 100 ms and then 300 ms for the same
        // prefix gives 300 ms.
        for (const Delay& rule : m_delays) {
            if (rule.method == request.method && request.path.startsWith(rule.prefix))
                delay = rule.delay;
        }
        // Scripted answers come before routing and the token check, so they reach requests without
        // a session too, and the request changes no stored state. A delay rule still adds to the
        // answer's own head delay.
        for (Rule& rule : m_rules) {
            if (rule.remaining > 0 && rule.method == request.method && request.path.startsWith(rule.prefix)) {
                --rule.remaining;
                ScriptedResponse scripted = rule.answer;
                scripted.headDelay += delay;
                return scripted;
            }
        }
    }
    // Wrapped in a lambda so that each early return passes through the line that adds the delay.
    ScriptedResponse result = [&] {
        if (request.method == "POST" && path == "/auth/request")
            return answerSignIn(request);
        if (request.method == "POST" && path == "/auth/poll")
            return answerPoll(request);
        if (!path.startsWith("/v1/"))
            return error(404, QStringLiteral("Not found."));
        // From here on a live bearer token is needed; only the two sign-in routes are answered
        // without one. Unknown paths under /v1/ therefore give 401 before they can give 404.
        const QByteArray authorization = request.header("authorization");
        if (!authorization.startsWith("Bearer ") || !isLiveToken(QString::fromUtf8(authorization.mid(7))))
            return error(401, QStringLiteral("Sign in again."));
        if (path == "/v1/session" && request.method == "DELETE") {
            std::lock_guard lock(m_mutex);
            m_liveTokens.erase(QString::fromUtf8(authorization.mid(7)));
            return empty(204);
        }
        if (path == "/v1/entries" && request.method == "GET")
            return answerListing(queryOf(request.path));
        // Both prefixes are 12 characters long; what follows is percent-decoded, so an id with
        // reserved characters matches its key in the map.
        if (path.startsWith("/v1/objects/"))
            return answerObject(request, QUrl::fromPercentEncoding(path.mid(12)));
        if (path.startsWith("/v1/entries/"))
            return answerEntry(request, QUrl::fromPercentEncoding(path.mid(12)));
        return error(404, QStringLiteral("Not found."));
    }();
    result.headDelay += delay;
    return result;
}

ScriptedResponse FakeCloudService::answerSignIn(const RecordedRequest& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString email = body.value(QLatin1StringView("email")).toString();
    if (!email.contains(QLatin1Char('@')))
        return error(400, QStringLiteral("Enter a valid email address."));
    std::lock_guard lock(m_mutex);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Challenge challenge{email, hexDigest(QUuid::createUuid().toByteArray()),
                        m_challengeExpiry.value_or(nowMs() + 15 * 60 * 1000), false};
    m_challenges[id] = challenge;
    return json(200, {{QStringLiteral("id"), id},
                      {QStringLiteral("pollSecret"), challenge.pollSecret},
                      {QStringLiteral("expiresAt"), challenge.expiresAt}});
}

ScriptedResponse FakeCloudService::answerPoll(const RecordedRequest& request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    std::lock_guard lock(m_mutex);
    const auto it = m_challenges.find(body.value(QLatin1StringView("id")).toString());
    // An unknown id, a wrong secret and a challenge already redeemed give the same 404, so a
    // second poll after success fails.
    if (it == m_challenges.end() || it->second.pollSecret != body.value(QLatin1StringView("pollSecret")).toString()
        || it->second.redeemed)
        return error(404, QStringLiteral("This sign-in link is no longer valid."));
    // Expiry is checked before confirmation: a confirmed address still gets 410 once the time has
    // passed.
    if (it->second.expiresAt <= nowMs())
        return error(410, QStringLiteral("This sign-in link expired."));
    if (!m_confirmedEmails.contains(it->second.email))
        return json(202, {{QStringLiteral("status"), QStringLiteral("pending")}});
    // Set under the same lock as the check above, so two polls at once cannot both get a session.
    it->second.redeemed = true;
    const CloudLibrarySession session = newSessionLocked(it->second.email);
    return json(200, {{QStringLiteral("token"), session.token},
                      {QStringLiteral("accountID"), session.accountID},
                      {QStringLiteral("email"), session.email},
                      {QStringLiteral("expiresAt"), session.expiresAt}});
}

ScriptedResponse FakeCloudService::answerListing(const QByteArray& query)
{
    std::lock_guard lock(m_mutex);
    int offset = 0;
    if (!query.isEmpty()) {
        const QUrlQuery parsed(QString::fromLatin1(query));
        const QString cursor = parsed.queryItemValue(QStringLiteral("cursor"), QUrl::FullyDecoded);
        bool found = false;
        // A cursor is valid only if it stands for a multiple of the current page size. With 5
        // entries and size 2 these are 0, 2 and 4; after a change to size 3, the cursor for 2 is
        // refused. A query without a cursor is refused as well.
        for (int candidate = 0; candidate <= int(m_entries.size()); candidate += m_pageSize) {
            if (cursorFor(candidate) == cursor) {
                offset = candidate;
                found = true;
            }
        }
        if (!found)
            return error(400, QStringLiteral("Unknown cursor."));
    }
    QJsonArray items;
    int index = 0;
    for (const auto& [id, manifest] : m_entries) {
        // The index grows for skipped entries too, so it counts positions in the map. Offset 2
        // with size 2 takes positions 2 and 3.
        if (index++ < offset || items.size() >= m_pageSize)
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(manifest).object().value(QLatin1StringView("entry")).toObject();
        items.append(QJsonObject{{QStringLiteral("id"), id},
                                 {QStringLiteral("revision"), hexDigest(manifest)},
                                 {QStringLiteral("title"), entry.value(QLatin1StringView("title")).toString()},
                                 {QStringLiteral("recordedAt"), entry.value(QLatin1StringView("date")).toDouble()},
                                 {QStringLiteral("updatedAt"), nowMs() / 1000.0}});
    }
    QJsonObject page{{QStringLiteral("entries"), items}};
    // With 5 entries and size 2, offset 2 gives a cursor for 4, and offset 4 gives 6, past the
    // end, so nextCursor is null and the client stops.
    const int next = offset + m_pageSize;
    page.insert(QStringLiteral("nextCursor"),
                next < int(m_entries.size()) ? QJsonValue(cursorFor(next)) : QJsonValue(QJsonValue::Null));
    return json(200, page);
}

ScriptedResponse FakeCloudService::answerObject(const RecordedRequest& request, const QString& name)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_objects.find(name);
    // A HEAD announces the object's length, as HTTP servers do, and sends no body.
    if (request.method == "HEAD")
        return it == m_objects.end() ? empty(404) : ScriptedResponse::text(200, it->second, "application/octet-stream");
    if (request.method == "GET") {
        if (it == m_objects.end())
            return error(404, QStringLiteral("No such object."));
        return ScriptedResponse::text(200, it->second, "application/octet-stream");
    }
    if (request.method == "PUT") {
        // The name must be the lower-case hex digest of the body, so a damaged upload is refused
        // before anything is stored.
        if (hexDigest(request.body) != name)
            return error(400, QStringLiteral("The object does not match its name."));
        // Reaching the limit exactly is allowed: with 60 bytes stored and a limit of 100, a body
        // of 40 fits and one of 41 gets 409.
        if (m_storageLimit && storedBytesLocked() + request.body.size() > *m_storageLimit)
            return error(409, QStringLiteral("Your cloud library is full (10 GB)."));
        m_objects[name] = request.body;
        return empty(201);
    }
    return error(405, QStringLiteral("Method not allowed."));
}

ScriptedResponse FakeCloudService::answerEntry(const RecordedRequest& request, const QString& id)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(id);
    if (request.method == "GET") {
        if (it == m_entries.end())
            return error(404, QStringLiteral("No such entry."));
        ScriptedResponse response = ScriptedResponse::text(200, it->second);
        std::optional<QByteArray> header = hexDigest(it->second).toLatin1();
        if (const auto custom = m_revisionHeaders.find(id); custom != m_revisionHeaders.end())
            header = custom->second;
        if (header)
            response.headers.emplace_back("X-Kestrelink-Revision", header->toStdString());
        return response;
    }
    if (request.method == "PUT") {
        const QByteArray ifMatch = request.header("if-match");
        // Without If-Match the PUT creates or overwrites freely. With it, the entry must exist and
        // have exactly that bare digest; a missing entry also gives 412.
        if (!ifMatch.isEmpty() && (it == m_entries.end() || hexDigest(it->second).toLatin1() != ifMatch))
            return error(412, QStringLiteral("This entry changed in the cloud."));
        const auto named = namedObjects(request.body);
        if (!named)
            return error(400, QStringLiteral("The manifest could not be read."));
        // Objects must be uploaded before the manifest that names them. The lock is held from this
        // check to the store, so none can be removed in between.
        for (const QString& name : *named) {
            if (!m_objects.contains(name))
                return error(400, QStringLiteral("The manifest names a missing object."));
        }
        m_entries[id] = request.body;
        return json(200, {{QStringLiteral("revision"), hexDigest(request.body)}});
    }
    return error(405, QStringLiteral("Method not allowed."));
}

} // namespace kestrelink::test
