#pragma once

#include "core/net/HttpExchange.h"
#include "core/net/HttpRequest.h"
#include "core/net/HttpResponseHead.h"
#include "core/net/NetworkError.h"

#include <QObject>
#include <QThread>

#include <expected>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace kestrelink {

// The product's HTTP client: one QNetworkAccessManager on a thread of its own, so that no
// transfer ever runs on the UI thread. TLS certificates are always verified, against the
// system's authorities and those that SSL_CERT_FILE and SSL_CERT_DIR name; redirects are
// never followed, so a key header only ever reaches the address its caller chose.
class HttpClient {
public:
    HttpClient();
    // Abandons whatever is still in flight and stops the network thread.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The client that every product service uses unless told otherwise; it lives until the
    // application object goes.
    static HttpClient& shared();

    // An object living on the network thread, to run work there.
    QObject* context() const { return m_context; }
    QThread* thread() const { return const_cast<QThread*>(&m_thread); }

    // A streamed exchange, created and started on the network thread (call it there). The
    // caller owns it and deletes it with deleteLater().
    HttpExchange* openStreamed(HttpRequest request, QObject* parent = nullptr);

    // Stops a send in flight from any thread: the transfer is aborted at once, even in the
    // middle of an upload's body, and `done` is not called once `cancel` has returned (unless
    // it was already running). Copies share the send; a default handle stops nothing. A
    // handle must not outlive its client.
    class SendHandle {
    public:
        void cancel() const;
        bool isCancelled() const;

    private:
        friend class HttpClient;
        struct State;
        std::shared_ptr<State> m_state;
    };

    using Completion = std::function<void(std::expected<HttpResponse, NetworkError>)>;
    // Sends the request with its body and hands the whole answer to `done` on `receiver`'s
    // thread. Callable from any thread; nothing is delivered once `receiver` is gone or the
    // send has been cancelled.
    SendHandle send(HttpRequest request, QObject* receiver, Completion done);

private:
    // On the network thread, before an exchange starts.
    void prepareTrust(const QUrl& url);

    QThread m_thread;
    QObject* m_context = nullptr;
    QNetworkAccessManager* m_manager = nullptr;
    // Touched on the network thread only.
    bool m_trustPrepared = false;
};

} // namespace kestrelink
