#include "core/net/NetworkError.h"

namespace kestrelink {

NetworkError NetworkError::timeout()
{
    return {timedOut, QStringLiteral("The request timed out.")};
}

namespace {

// Qt says "Host api.example.com not found" or "Connection refused": true, but no help to
// someone whose computer is simply offline.
QString unreachableText(NetworkError::Code code, const QString& host)
{
    const QString server = host.isEmpty() ? QStringLiteral("the server") : host;
    const QString advice = QStringLiteral(" Check your internet connection, then try again.");
    switch (code) {
    case NetworkError::cannotFindHost:
    case NetworkError::dnsLookupFailed:
        return QStringLiteral("Couldn't reach %1.").arg(server) + advice;
    case NetworkError::cannotConnectToHost:
        return QStringLiteral("Couldn't connect to %1.").arg(server) + advice;
    case NetworkError::networkConnectionLost:
        return QStringLiteral("The connection to %1 was lost.").arg(server) + advice;
    case NetworkError::notConnectedToInternet:
        return QStringLiteral("This computer appears to be offline.") + advice;
    default:
        return {};
    }
}

} // namespace

NetworkError NetworkError::fromReply(QNetworkReply::NetworkError error, const QString& description,
                                     const QString& host)
{
    Code code = unknown;
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
        code = networkConnectionLost;
        break;
    // Qt reports a failed name lookup of any kind as "host not found"; it never tells a DNS
    // failure apart, so `dnsLookupFailed` only exists for completeness of the retry rules.
    case QNetworkReply::HostNotFoundError:
        code = cannotFindHost;
        break;
    case QNetworkReply::ConnectionRefusedError:
        code = cannotConnectToHost;
        break;
    case QNetworkReply::TimeoutError:
        code = timedOut;
        break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        code = notConnectedToInternet;
        break;
    case QNetworkReply::OperationCanceledError:
        code = cancelled;
        break;
    case QNetworkReply::SslHandshakeFailedError:
        code = secureConnectionFailed;
        break;
    case QNetworkReply::TooManyRedirectsError:
    case QNetworkReply::InsecureRedirectError:
        code = tooManyRedirects;
        break;
    case QNetworkReply::ProtocolUnknownError:
        code = unsupportedURL;
        break;
    case QNetworkReply::ProtocolFailure:
        code = badServerResponse;
        break;
    default:
        code = unknown;
        break;
    }
    const QString plain = unreachableText(code, host);
    return {code, plain.isEmpty() ? description : plain};
}

} // namespace kestrelink
