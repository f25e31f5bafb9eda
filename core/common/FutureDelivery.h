#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>

#include <memory>
#include <optional>
#include <utility>

namespace kestrelink {

// Hands the value of `future` to `handle` on the main thread, unless `receiver` is gone by
// then: an answer that arrives after its page was closed is dropped. A future that ends
// without a value (cancelled) calls nothing.
template <typename T, typename Handler>
void deliverTo(QObject* receiver, QFuture<T> future, Handler handle)
{
    future.then(QCoreApplication::instance(),
                [guard = QPointer<QObject>(receiver), handle = std::move(handle)](QFuture<T> done) mutable {
                    if (guard && done.resultCount() > 0)
                        handle(done.result());
                });
}

// Hands what `future` ends with to `handle` on the main thread, unless `receiver` is gone by
// then: the value, or none when the future was cancelled or ended without one. `handle` always
// runs from the event loop, never inside the future's own completion, so it may start further
// work on futures at once.
template <typename T, typename Handler>
void deliverLater(QObject* receiver, QFuture<T> future, Handler handle)
{
    struct Delivery {
        QPointer<QObject> receiver;
        Handler handle;
    };
    auto delivery = std::make_shared<Delivery>(Delivery{receiver, std::move(handle)});
    auto post = [delivery](std::optional<T> value) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [delivery, value = std::move(value)] {
                if (delivery->receiver)
                    delivery->handle(value);
            },
            Qt::QueuedConnection);
    };
    future
        .then(QtFuture::Launch::Sync,
              [post](QFuture<T> done) { post(done.resultCount() > 0 ? std::optional<T>(done.result()) : std::nullopt); })
        .onCanceled([post] { post(std::nullopt); });
}

} // namespace kestrelink
