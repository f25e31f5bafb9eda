#pragma once

#include "core/cloud/CloudCancellation.h"
#include "core/cloud/CloudError.h"
#include "core/cloud/CloudLibraryManifest.h"
#include "core/cloud/CloudRecords.h"
#include "core/net/HttpResponseHead.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

namespace kestrelink {

class HttpClient;

// The only code that talks to the cloud library service. It keeps nothing between calls:
// the session goes into every call that acts for a user.
//
// Every operation blocks its caller until it ends, so run it off the main thread (a
// QThreadPool task) and hand the result back with a queued call. `cancel` stops it from any
// thread: the request in flight is aborted and the operation ends as `CloudCancelled`.
//
// Only the scheme, host and port of the base URL count. It must be https, or http to a
// loopback address (127.0.0.0/8, ::1); otherwise every call fails unsent with "Could not
// reach the cloud library." (status 0). A session only ever goes back to the origin that
// issued it. Tokens, poll secrets and sessions are never logged.
class CloudLibraryClient {
public:
    using Failure = CloudServiceFailure;
    template <typename T>
    using Result = std::expected<T, CloudError>;
    using Headers = QList<std::pair<QByteArray, QByteArray>>;
    // Chunks handled so far (from 1) and chunks in the manifest, repeats counted each time.
    using Progress = std::function<void(int done, int total)>;

    static constexpr qint64 manifestAnswerLimit = 64 * 1024 * 1024;
    static constexpr qint64 pageAnswerLimit = 16 * 1024 * 1024;
    static constexpr qint64 answerLimit = 1024 * 1024;
    static constexpr int maxPages = 10'000;
    // A listing of more items, or of more bytes over all its pages, fails: the list is kept
    // in memory and shown on the settings page.
    static constexpr qsizetype maxListedItems = 100'000;
    static constexpr qint64 listingByteLimit = 64 * 1024 * 1024;

    // One request of the service, for `send`.
    struct Request {
        QByteArray method;
        // "/" + path with every segment from outside already percent-encoded, and the query.
        QByteArray path;
        QByteArray body;
        std::optional<CloudLibrarySession> session;
        // Streams the body from this file instead of `body`.
        QString uploadFile;
        // Set after "Content-Type" and "Authorization", replacing one of the same name.
        Headers headers;
        // Most bytes taken from a 2xx answer; more fails the call (other answers: 1 MiB).
        qint64 answerLimit = CloudLibraryClient::answerLimit;
        // What a 2xx answer over the limit fails as; unset, the service failure
        // "Cloud request failed. Please retry." with the status.
        std::optional<CloudManifestFailure> oversizeFailure;
    };

    struct Answer {
        HttpResponseHead head;
        QByteArray body;
    };

    // One entry downloaded and verified: its manifest, the folder with its rebuilt audio
    // files (the given folder + "restored") and the revision the service served it as.
    struct Download {
        CloudLibraryManifest manifest;
        QString audioFolder;
        QString revision;
    };
    struct DownloadOptions {
        // Runs once the manifest has been verified, before anything is written; a failure
        // ends the download with it.
        std::function<std::expected<void, CloudError>(const CloudLibraryManifest&)> beforeWriting;
        // Steps done and steps in all: each distinct chunk fetched, then each chunk rebuilt.
        Progress progress;
    };

    explicit CloudLibraryClient(const QUrl& baseURL);
    CloudLibraryClient(const QUrl& baseURL, HttpClient& transport);

    // The origin a base URL stands for ("https://host:443"), or empty when the client refuses
    // to talk to it. There is no built-in service: the user names one.
    static QString originOf(const QUrl& baseURL);
    // The origin requests go to, or empty when the base URL is refused.
    const QString& origin() const { return m_origin; }

    // Waits this long for any progress of a request before it fails as timed out.
    void setIdleTimeout(std::chrono::milliseconds timeout) { m_idleTimeout = timeout; }
    // A listing of more pages than this fails.
    void setMaxPages(int pages) { m_maxPages = pages; }
    // A listing of more items, or of more bytes over all its pages, fails.
    void setListingLimits(qsizetype items, qint64 bytes)
    {
        m_maxItems = items;
        m_listingBytes = bytes;
    }

    // The one request primitive: a 2xx answer is returned; any other status fails with the
    // service's failure.
    Result<Answer> send(const Request& request, const CloudCancellation& cancel = {}) const;

    Result<CloudLoginChallenge> requestSignInLink(const QString& email, const CloudCancellation& cancel = {}) const;
    // None while the user has not yet confirmed the link (202).
    Result<std::optional<CloudLibrarySession>> pollSignIn(const CloudLoginChallenge& challenge,
                                                          const CloudCancellation& cancel = {}) const;
    // Every page, newest recording first; any bad page fails the whole listing.
    Result<QList<CloudLibraryItem>> listEntries(const CloudLibrarySession& session,
                                                const CloudCancellation& cancel = {}) const;
    Result<bool> objectExists(const QString& digest, const CloudLibrarySession& session,
                              const CloudCancellation& cancel = {}) const;
    // Uploads the chunks the service lacks from `stagingFolder`, then the manifest; answers
    // the entry's new revision. `revision` is the one recorded for the last upload, if any:
    // none stores the entry whatever the service holds. With `knownPresent` (what staging
    // learnt from the service) nothing is asked again: those digests are taken as stored
    // and every other chunk is sent from the staging folder.
    Result<QString> putEntry(const CloudLibraryManifest& manifest, const QString& stagingFolder,
                             const std::optional<QString>& revision, const CloudLibrarySession& session,
                             const Progress& progress, const CloudCancellation& cancel = {},
                             const std::optional<QSet<QString>>& knownPresent = std::nullopt) const;
    // Downloads and verifies one entry into `folder` ("chunks", then "restored"); the folder
    // need not exist, and the caller removes it afterwards whatever the outcome. Each chunk
    // file goes once its audio has been rebuilt.
    Result<Download> downloadEntry(const CloudLibraryItem& item, const QString& folder,
                                   const CloudLibrarySession& session, const CloudCancellation& cancel = {},
                                   const DownloadOptions& options = {}) const;
    // Ends the session at the service.
    Result<void> endSession(const CloudLibrarySession& session, const CloudCancellation& cancel = {}) const;

private:
    Result<Answer> exchange(const Request& request, const CloudCancellation& cancel) const;
    Result<bool> objectExistsChecked(const QString& digest, const CloudLibrarySession& session,
                                     const CloudCancellation& cancel) const;

    HttpClient* m_transport;
    QString m_origin;
    std::chrono::milliseconds m_idleTimeout{std::chrono::seconds(90)};
    int m_maxPages = maxPages;
    qsizetype m_maxItems = maxListedItems;
    qint64 m_listingBytes = listingByteLimit;
};

} // namespace kestrelink
