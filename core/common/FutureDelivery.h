#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QPointer>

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

} // namespace kestrelink
