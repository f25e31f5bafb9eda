#pragma once

#include "core/cloud/CloudRecords.h"
#include "tests/support/FakeHttpServer.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace kestrelink::test {

// The cloud library service, written from its wire format, on a FakeHttpServer at 127.0.0.1.
//
// - Objects are content-addressed: a PUT /v1/objects/<digest> whose body does not hash to
//   the name is refused (400). The total of stored objects can be capped (409 "full (10 GB)").
// - Entries are kept verbatim; an entry's revision is the SHA-256 digest text of its bytes,
//   sent as "X-Kestrelink-Revision" with it. A store with a stale "If-Match" is refused
//   (412), and so is a manifest naming an object that is not stored (400).
// - Sign-in: every challenge answers 202 until the test confirms its e-mail address; a
//   confirmed challenge is redeemed once for a session. DELETE /v1/session revokes its token.
// - The listing pages by `setPageSize`, with cursors holding a space and "&".
// - Every /v1 request needs a live bearer token (401 otherwise).
//
// Knobs make it fail or answer with hostile data, and `http()` can take it down and bring it
// back; `requests()` is the log of everything it saw. Scripted answers queued on `http()`
// come before all of this. It speaks plain HTTP, or HTTPS with the given identity, and keeps
// no connection open between requests.
class FakeCloudService {
public:
    explicit FakeCloudService(const std::optional<TlsIdentity>& tls = std::nullopt);
    // Lets held answers go, so that the peer's threads can end.
    ~FakeCloudService();
    FakeCloudService(const FakeCloudService&) = delete;
    FakeCloudService& operator=(const FakeCloudService&) = delete;

    QUrl baseUrl() const { return m_http.baseUrl(); }
    // The origin the client stamps on sessions of this service.
    QString origin() const;
    FakeHttpServer& http() { return m_http; }
    std::vector<RecordedRequest> requests() const { return m_http.requests(); }
    // The requests with this method whose path begins with `prefix`.
    std::vector<RecordedRequest> requests(const QByteArray& method, const QByteArray& prefix = {}) const;

    // Sign-in.
    void confirmSignIn(const QString& email);
    // A session for the address without the e-mail round trip; its account is the one a
    // sign-in with the address gets.
    CloudLibrarySession issueSession(const QString& email);
    void revokeAllSessions();
    bool isLiveToken(const QString& token) const;
    // Challenges issued from now on expire at this time (ms since 1970); default: in 15 min.
    void setChallengeExpiry(std::optional<double> expiresAtMs);

    // Storage.
    // Stores bytes under their own digest; answers the digest text.
    QString storeObject(const QByteArray& bytes);
    // Stores bytes under any name (a hostile or corrupted object).
    void setObject(const QString& name, const QByteArray& bytes);
    void removeObject(const QString& name);
    std::optional<QByteArray> object(const QString& name) const;
    size_t objectCount() const;
    // Stores an entry's bytes verbatim (a hostile manifest, too); answers its revision.
    QString setEntry(const QString& id, const QByteArray& manifest);
    std::optional<QByteArray> entry(const QString& id) const;
    std::optional<QString> revision(const QString& id) const;
    // Serves this "X-Kestrelink-Revision" with the entry (none: the header is left out).
    void setRevisionHeader(const QString& id, std::optional<QByteArray> header);
    // Total bytes of objects the account may hold; past it an upload answers 409.
    void setStorageLimit(std::optional<qint64> bytes);
    void setPageSize(int size);

    // Failures: the next `times` requests of the method whose path begins with `prefix` get
    // `answer` instead of what the service would say.
    void failNext(const QByteArray& method, const QByteArray& prefix, ScriptedResponse answer, int times = 1);
    // Answers of the method and path prefix go out after `delay`.
    void delayAnswers(const QByteArray& method, const QByteArray& prefix, std::chrono::milliseconds delay);
    // Answers of the method and path prefix are held back until `releaseAnswers`, so that a
    // test acts while they are in flight however slow the machine; what the request changes
    // at the service changes at once, as with a delay. Release before `http().goDown()`.
    void holdAnswers(const QByteArray& method, const QByteArray& prefix);
    // Sends what is held, and holds nothing more.
    void releaseAnswers();
    // How many answers are held back now.
    size_t heldCount() const;

    static QString cursorFor(int offset);

private:
    struct Challenge {
        QString email;
        QString pollSecret;
        double expiresAt = 0;
        bool redeemed = false;
    };
    struct Rule {
        QByteArray method;
        QByteArray prefix;
        ScriptedResponse answer;
        int remaining = 0;
    };
    struct Delay {
        QByteArray method;
        QByteArray prefix;
        std::chrono::milliseconds delay{0};
    };

    ScriptedResponse answer(const RecordedRequest& request);
    ScriptedResponse answerNow(const RecordedRequest& request);
    ScriptedResponse answerSignIn(const RecordedRequest& request);
    ScriptedResponse answerPoll(const RecordedRequest& request);
    ScriptedResponse answerListing(const QByteArray& query);
    ScriptedResponse answerObject(const RecordedRequest& request, const QString& name);
    ScriptedResponse answerEntry(const RecordedRequest& request, const QString& id);
    CloudLibrarySession newSessionLocked(const QString& email);
    qint64 storedBytesLocked() const;

    FakeHttpServer m_http;
    mutable std::mutex m_mutex;
    std::map<QString, Challenge> m_challenges;
    std::set<QString> m_confirmedEmails;
    std::set<QString> m_liveTokens;
    std::map<QString, QByteArray> m_objects;
    std::map<QString, QByteArray> m_entries;
    std::map<QString, std::optional<QByteArray>> m_revisionHeaders;
    std::vector<Rule> m_rules;
    std::vector<Delay> m_delays;
    std::vector<std::pair<QByteArray, QByteArray>> m_holds;
    // Counts the releases: an answer held before one goes out.
    uint64_t m_releases = 0;
    size_t m_held = 0;
    std::condition_variable m_released;
    std::optional<double> m_challengeExpiry;
    std::optional<qint64> m_storageLimit;
    int m_pageSize = 50;
};

} // namespace kestrelink::test
