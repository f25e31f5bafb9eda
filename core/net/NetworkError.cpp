#include "core/net/NetworkError.h"

namespace kestrelink {

NetworkError NetworkError::timeout()
{
    return {timedOut, QStringLiteral("The request timed out.")};
}

NetworkError NetworkError::fromReply(QNetworkReply::NetworkError error, const QString& description)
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
    return {code, description};
}

} // namespace kestrelink
