#pragma once

#include <QNetworkReply>
#include <QString>

namespace kestrelink {

// A failure to connect or to transfer, with the numeric codes that our logs and the retry
// rules of the AI transport use.
struct NetworkError {
    enum Code : int {
        unknown = -1,
        cancelled = -999,
        badURL = -1000,
        timedOut = -1001,
        unsupportedURL = -1002,
        cannotFindHost = -1003,
        cannotConnectToHost = -1004,
        networkConnectionLost = -1005,
        dnsLookupFailed = -1006,
        tooManyRedirects = -1007,
        notConnectedToInternet = -1009,
        badServerResponse = -1011,
        dataLengthExceedsMaximum = -1103,
        secureConnectionFailed = -1200,
        cannotOpenFile = -3001,
    };

    Code code = unknown;
    QString description;
    // The answer's status for `dataLengthExceedsMaximum`, whose head did arrive; else 0.
    int statusCode = 0;

    static NetworkError timeout();
    // Qt's transfer failure in our codes. A server that cannot be reached is described in plain
    // words that name `host` and say what to do; other failures keep Qt's own sentence.
    static NetworkError fromReply(QNetworkReply::NetworkError error, const QString& description,
                                  const QString& host = {});

    friend bool operator==(const NetworkError&, const NetworkError&) = default;
};

// The domain under which these errors travel inside an `AIServiceError`.
inline constexpr char networkErrorDomain[] = "network";

} // namespace kestrelink
