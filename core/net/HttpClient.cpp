#include "core/net/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <atomic>

namespace kestrelink {

namespace {

HttpClient* sharedClient = nullptr;

void destroySharedClient()
{
    delete sharedClient;
    sharedClient = nullptr;
}

// OpenSSL's standard variables may name more authorities to trust (a company's own), which
// Qt's lookup of the system's certificates never reads. Qt stops that lookup once a list is
// given, so the list holds the system's certificates too.
void trustAuthoritiesTheEnvironmentNames()
{
    QList<QSslCertificate> named;
    if (const QString file = qEnvironmentVariable("SSL_CERT_FILE"); !file.isEmpty())
        named += QSslCertificate::fromPath(file, QSsl::Pem);
    for (const QString& folder : qEnvironmentVariable("SSL_CERT_DIR").split(QLatin1Char(':'), Qt::SkipEmptyParts))
        named += QSslCertificate::fromPath(folder + QStringLiteral("/*"), QSsl::Pem, QSslCertificate::PatternSyntax::Wildcard);
    if (named.isEmpty())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + named);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

} // namespace

struct HttpClient::SendHandle::State {
    std::atomic<bool> cancelled{false};
    QObject* context = nullptr;
    // Read and cleared on the network thread only, where the exchange lives and dies.
    QPointer<HttpExchange> exchange;
};

void HttpClient::SendHandle::cancel() const
{
    if (!m_state || m_state->cancelled.exchange(true))
        return;
    QMetaObject::invokeMethod(m_state->context, [state = m_state] {
        if (HttpExchange* exchange = state->exchange) {
            exchange->abandon();
            exchange->deleteLater();
        }
    }, Qt::QueuedConnection);
}

bool HttpClient::SendHandle::isCancelled() const
{
    return m_state && m_state->cancelled.load();
}

HttpClient::HttpClient()
{
    m_thread.setObjectName(QStringLiteral("kestrelink-network"));
    m_thread.start();
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    QMetaObject::invokeMethod(m_context, [this] {
        m_manager = new QNetworkAccessManager(m_context);
        m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        m_manager->setCookieJar(nullptr);
    }, Qt::BlockingQueuedConnection);
}

HttpClient::~HttpClient()
{
    // Objects of the network thread must die on it.
    QMetaObject::invokeMethod(m_context, [this] { delete m_context; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

HttpClient& HttpClient::shared()
{
    static const bool created = [] {
        sharedClient = new HttpClient;
        if (QCoreApplication::instance())
            qAddPostRoutine(destroySharedClient);
        return true;
    }();
    Q_UNUSED(created);
    return *sharedClient;
}

void HttpClient::prepareTrust(const QUrl& url)
{
    // The TLS backend, libcrypto and the certificate bundles load with the first secure
    // request, not with the program: most runs make none for a long time, some never.
    if (m_trustPrepared || url.scheme() != QStringLiteral("https"))
        return;
    m_trustPrepared = true;
    trustAuthoritiesTheEnvironmentNames();
}

HttpExchange* HttpClient::openStreamed(HttpRequest request, QObject* parent)
{
    Q_ASSERT(QThread::currentThread() == &m_thread);
    prepareTrust(request.url);
    auto* exchange = new HttpExchange(m_manager, std::move(request), HttpExchange::Mode::streamed, parent);
    exchange->start();
    return exchange;
}

HttpClient::SendHandle HttpClient::send(HttpRequest request, QObject* receiver, Completion done)
{
    // Built here and connected before it moves, so that the receiver's end of the connection
    // is made while the receiver is known to be alive.
    const QUrl url = request.url;
    auto* exchange = new HttpExchange(m_manager, std::move(request), HttpExchange::Mode::wholeBody);
    SendHandle handle;
    handle.m_state = std::make_shared<SendHandle::State>();
    const auto& state = handle.m_state;
    state->context = m_context;
    state->exchange = exchange;
    auto shared = std::make_shared<Completion>(std::move(done));
    // An answer already queued to the receiver when the send is cancelled is dropped there.
    QObject::connect(exchange, &HttpExchange::completed, receiver,
                     [shared, state](const HttpResponse& response) {
                         if (!state->cancelled)
                             (*shared)(response);
                     },
                     Qt::QueuedConnection);
    QObject::connect(exchange, &HttpExchange::failed, receiver,
                     [shared, state](const NetworkError& error) {
                         if (!state->cancelled)
                             (*shared)(std::unexpected(error));
                     },
                     Qt::QueuedConnection);
    QObject::connect(exchange, &HttpExchange::completed, exchange, &QObject::deleteLater);
    QObject::connect(exchange, &HttpExchange::failed, exchange, &QObject::deleteLater);
    exchange->moveToThread(&m_thread);
    QMetaObject::invokeMethod(m_context, [this, exchange, url] {
        prepareTrust(url);
        exchange->setParent(m_context);
        exchange->start();
    }, Qt::QueuedConnection);
    return handle;
}

} // namespace kestrelink
