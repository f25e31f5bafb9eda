#pragma once

#include "core/cloud/CloudError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <expected>
#include <optional>

namespace kestrelink {

// The records of the cloud library service. Every reader takes the answer's bytes and is
// strict: each key of the record present with its JSON type (numbers as doubles), other keys
// ignored; a failure is an answer format error. The texts the client sends back in a header
// (a session's token, a saved revision) must not hold control characters.

// The answer to a sign-in request.
struct CloudLoginChallenge {
    QString id;
    // Sent back when polling; held only while the sign-in runs, never logged.
    QString pollSecret;
    double expiresAt = 0; // milliseconds since 1970-01-01 00:00:00 UTC

    static std::expected<CloudLoginChallenge, CloudError> fromJson(QByteArrayView data);
};

// A signed-in user, as the service issued it and as the keyring keeps it.
struct CloudLibrarySession {
    QString token;
    QString accountID;
    QString email;
    double expiresAt = 0; // as the service reported it; never interpreted
    // The origin that issued the session ("https://host:443"): the token goes nowhere else.
    QString service;

    friend bool operator==(const CloudLibrarySession&, const CloudLibrarySession&) = default;

    // A session of the poll answer, stamped with the origin that answered.
    static std::expected<CloudLibrarySession, CloudError> fromServiceJson(QByteArrayView data,
                                                                         const QString& service);
    // The keyring's form: the four keys of the service plus "service". Anything else,
    // an item without "service" included, reads as none.
    static std::optional<CloudLibrarySession> fromStoredJson(QByteArrayView data);
    // None when a number cannot be written as JSON.
    std::optional<QByteArray> toStoredJson() const;
};

// One entry stored online, as listed.
struct CloudLibraryItem {
    QString id;
    QString revision;
    QString title;
    double recordedAt = 0; // seconds since 2001-01-01 00:00:00 UTC
    double updatedAt = 0;

    friend bool operator==(const CloudLibraryItem&, const CloudLibraryItem&) = default;
};

// One page of the listing. One bad item fails the page.
struct CloudEntryPage {
    QList<CloudLibraryItem> entries;
    // Absent or null on the last page; an empty text counts as present.
    std::optional<QString> nextCursor;

    static std::expected<CloudEntryPage, CloudError> fromJson(QByteArrayView data);
};

// The new revision in the answer to storing an entry.
std::expected<QString, CloudError> cloudSavedRevision(QByteArrayView data);

// The failure for an answer outside 200-299: the body's "error" text when the body is a
// non-empty JSON object of text values only (cut to 500 characters), else "Cloud request
// failed. Please retry.".
CloudServiceFailure cloudServiceFailure(QByteArrayView body, qint64 status);

// `text` when it has at most `longest` UTF-16 units; else its first whole characters, fewer
// than `longest`, and "…".
QString shortenedText(const QString& text, qsizetype longest);

} // namespace kestrelink
