#include "core/net/HttpExchange.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cerrno>
#include <cstring>
#include <expected>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrelink {

namespace {

// Qt raises these for an HTTP status of 4xx or 5xx; for us the status is the answer, not a
// failed transfer.
bool isStatusError(QNetworkReply::NetworkError error)
{
    const int code = int(error);
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError)
        || code == QNetworkReply::ProtocolInvalidOperationError
        || (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError);
}

// Opens an upload body for reading: never through a symbolic link, and only a regular file,
// whose size then goes out as the Content-Length.
std::expected<QFile*, NetworkError> openBodyFile(const QString& path, QObject* parent)
{
    const auto failure = [&path](const char* reason) {
        return std::unexpected(NetworkError{NetworkError::cannotOpenFile,
            QStringLiteral("The file \"%1\" could not be opened (%2).").arg(path, QString::fromLocal8Bit(reason))});
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return failure(std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return failure("not a regular file");
    }
    auto* file = new QFile(parent);
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        delete file;
        return failure("not readable");
    }
    return file;
}

} // namespace

HttpExchange::HttpExchange(QNetworkAccessManager* manager, HttpRequest request, Mode mode,
                           QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_request(std::move(request))
    , m_mode(mode)
    , m_timer(this)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &HttpExchange::onTimeout);
}

HttpExchange::~HttpExchange()
{
    m_done = true;
    release();
}

void HttpExchange::start()
{
    const QString scheme = m_request.url.scheme().toLower();
    if (!m_request.url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        // Only HTTP answers are understood; any other scheme is refused before anything is sent.
        failSoon(NetworkError{NetworkError::unsupportedURL, QStringLiteral("unsupported URL")});
        return;
    }
    QFile* bodyFile = nullptr;
    if (!m_request.bodyFile.isEmpty()) {
        auto opened = openBodyFile(m_request.bodyFile, this);
        if (!opened) {
            failSoon(opened.error());
            return;
        }
        bodyFile = *opened;
    }

    QNetworkRequest request(m_request.url);
    for (const auto& [name, value] : m_request.headers)
        request.setRawHeader(name, value);
    // A key header must never travel to a host it was not meant for: a redirect is handed
    // to the caller as the answer it is, never followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // The caller's headers are all that is sent: no cookies of our own, none kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);

    if (m_request.method == "HEAD") {
        // Only the dedicated call tells Qt that the answer has no body to wait for.
        m_reply = m_manager->head(request);
    } else if (bodyFile) {
        request.setHeader(QNetworkRequest::ContentLengthHeader, bodyFile->size());
        m_reply = m_manager->sendCustomRequest(request, m_request.method, bodyFile);
    } else {
        m_reply = m_manager->sendCustomRequest(request, m_request.method, m_request.body);
    }
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &HttpExchange::onMetaDataChanged);
    connect(m_reply, &QNetworkReply::readyRead, this, &HttpExchange::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &HttpExchange::onFinished);
    if (m_mode == Mode::wholeBody) {
        connect(m_reply, &QNetworkReply::uploadProgress, this, [this] {
            if (!m_done)
                m_timer.start();
        });
    }
    m_timer.start(m_request.timeout);
}

void HttpExchange::abandon()
{
    m_done = true;
    m_timer.stop();
    release();
}

qint64 HttpExchange::read(char* data, qint64 maximum)
{
    return m_reply ? m_reply->read(data, maximum) : 0;
}

qint64 HttpExchange::bytesAvailable() const
{
    return m_reply ? m_reply->bytesAvailable() : 0;
}

void HttpExchange::onMetaDataChanged()
{
    if (m_done || m_head)
        return;
    noticeHead();
}

void HttpExchange::onReadyRead()
{
    if (m_done)
        return;
    noticeHead();
    if (m_done)
        return;
    if (m_mode == Mode::streamed) {
        Q_EMIT bytesArrived();
    } else {
        if (!passesBodyLimit(m_body.size() + m_reply->bytesAvailable()))
            return;
        m_body += m_reply->readAll();
        m_timer.start();
    }
}

void HttpExchange::onFinished()
{
    if (m_done)
        return;
    if (m_timedOut) {
        m_done = true;
        release();
        if (m_mode == Mode::streamed)
            Q_EMIT ended(NetworkError::timeout());
        else
            Q_EMIT failed(NetworkError::timeout());
        return;
    }
    const std::optional<NetworkError> error = transferError();
    if (!error)
        noticeHead();
    if (m_done)
        return;
    if (m_mode == Mode::streamed) {
        // Whatever is still buffered goes to the reader before the end is announced.
        if (m_reply->bytesAvailable() > 0 && m_head) {
            Q_EMIT bytesArrived();
            if (m_done)
                return;
        }
        m_done = true;
        Q_EMIT ended(error);
    } else {
        if (!error && !passesBodyLimit(m_body.size() + m_reply->bytesAvailable()))
            return;
        m_done = true;
        m_body += m_reply->readAll();
        if (error || !m_head)
            Q_EMIT failed(error.value_or(NetworkError{NetworkError::badServerResponse,
                                                      QStringLiteral("bad server response")}));
        else
            Q_EMIT completed(HttpResponse{*m_head, m_body});
    }
    release();
}

void HttpExchange::onTimeout()
{
    if (m_done || !m_reply)
        return;
    m_timedOut = true;
    m_reply->abort();
}

void HttpExchange::noticeHead()
{
    if (m_head || !m_reply)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    HttpResponseHead head;
    head.statusCode = status.toInt();
    for (const auto& [name, value] : m_reply->rawHeaderPairs())
        head.headers.append({name, value});
    m_head = std::move(head);
    if (m_mode == Mode::wholeBody) {
        // An announced length over the limit fails before any of the body is taken in. The
        // answer to a HEAD announces the length of a body it does not carry.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && m_request.method != "HEAD")
            passesBodyLimit(length.toLongLong());
        return;
    }
    if (m_mode == Mode::streamed) {
        // From here on the body's silence is the reader's business, not this timer's.
        m_timer.stop();
        Q_EMIT headReceived(*m_head);
    }
}

std::optional<NetworkError> HttpExchange::transferError() const
{
    const QNetworkReply::NetworkError error = m_reply->error();
    if (error == QNetworkReply::NoError)
        return std::nullopt;
    if (m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() && isStatusError(error))
        return std::nullopt;
    return NetworkError::fromReply(error, m_reply->errorString(), m_request.url.host());
}

qint64 HttpExchange::bodyLimit() const
{
    if (!m_head)
        return -1;
    const bool success = m_head->statusCode >= 200 && m_head->statusCode <= 299;
    return success ? m_request.maxBodyBytes : m_request.maxErrorBodyBytes;
}

bool HttpExchange::passesBodyLimit(qint64 bytes)
{
    const qint64 limit = bodyLimit();
    if (limit < 0 || bytes <= limit)
        return true;
    NetworkError error{NetworkError::dataLengthExceedsMaximum,
                       QStringLiteral("The answer is larger than %1 bytes.").arg(limit)};
    error.statusCode = m_head->statusCode;
    failNow(error);
    return false;
}

void HttpExchange::failNow(const NetworkError& error)
{
    m_done = true;
    m_timer.stop();
    release();
    if (m_mode == Mode::streamed)
        Q_EMIT ended(error);
    else
        Q_EMIT failed(error);
}

void HttpExchange::failSoon(NetworkError error)
{
    // Never from inside start(): the owner connects to the signals after starting.
    QMetaObject::invokeMethod(this, [this, error] {
        if (!m_done)
            failNow(error);
    }, Qt::QueuedConnection);
}

void HttpExchange::release()
{
    if (!m_reply)
        return;
    QNetworkReply* reply = m_reply;
    m_reply = nullptr;
    reply->disconnect(this);
    // Aborting from inside one of the reply's own signals confuses Qt: let it return first.
    if (!reply->isFinished())
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    reply->deleteLater();
}

} // namespace kestrelink
