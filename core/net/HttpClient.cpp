#include "core/net/HttpClient.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <mutex>

namespace kestrelink {

namespace {

HttpClient* sharedClient = nullptr;

void destroySharedClient()
{
    delete sharedClient;
    sharedClient = nullptr;
}

} // namespace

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

HttpExchange* HttpClient::openStreamed(HttpRequest request, QObject* parent)
{
    Q_ASSERT(QThread::currentThread() == &m_thread);
    auto* exchange = new HttpExchange(m_manager, std::move(request), HttpExchange::Mode::streamed, parent);
    exchange->start();
    return exchange;
}

// The exchange of a send while it exists; the lock lets another thread reach it safely.
struct HttpClient::SendHandle::State {
    std::mutex mutex;
    HttpExchange* exchange = nullptr;
};

void HttpClient::SendHandle::cancel() const
{
    if (!m_state)
        return;
    std::lock_guard lock(m_state->mutex);
    // Posted under the lock: the exchange cannot be deleted before the call is queued, and a
    // queued call to a deleted object is discarded.
    if (HttpExchange* exchange = m_state->exchange) {
        QMetaObject::invokeMethod(exchange, [exchange] {
            exchange->abandon();
            exchange->deleteLater();
        }, Qt::QueuedConnection);
    }
}

HttpClient::SendHandle HttpClient::send(HttpRequest request, QObject* receiver, Completion done)
{
    // Built here and connected before it moves, so that the receiver's end of the connection
    // is made while the receiver is known to be alive.
    auto* exchange = new HttpExchange(m_manager, std::move(request), HttpExchange::Mode::wholeBody);
    auto shared = std::make_shared<Completion>(std::move(done));
    QObject::connect(exchange, &HttpExchange::completed, receiver,
                     [shared](const HttpResponse& response) { (*shared)(response); },
                     Qt::QueuedConnection);
    QObject::connect(exchange, &HttpExchange::failed, receiver,
                     [shared](const NetworkError& error) { (*shared)(std::unexpected(error)); },
                     Qt::QueuedConnection);
    QObject::connect(exchange, &HttpExchange::completed, exchange, &QObject::deleteLater);
    QObject::connect(exchange, &HttpExchange::failed, exchange, &QObject::deleteLater);
    SendHandle handle;
    handle.m_state = std::make_shared<SendHandle::State>();
    handle.m_state->exchange = exchange;
    QObject::connect(exchange, &QObject::destroyed, [state = handle.m_state] {
        std::lock_guard lock(state->mutex);
        state->exchange = nullptr;
    });
    exchange->moveToThread(&m_thread);
    QMetaObject::invokeMethod(m_context, [this, exchange] {
        exchange->setParent(m_context);
        exchange->start();
    }, Qt::QueuedConnection);
    return handle;
}

} // namespace kestrelink
