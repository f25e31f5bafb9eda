#pragma once

#include <QCoreApplication>
#include <QFuture>
#include <QFutureWatcher>
#include <QPointer>

#include <optional>
#include <utility>

namespace kestrelink {

namespace detail {

// A watcher owned by `owner`, on its thread, that runs `arrived` once `future` has ended and
// then goes.
template <typename T, typename Arrived>
void watchEnd(QObject* owner, QFuture<T> future, Arrived arrived)
{
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, arrived = std::move(arrived)]() mutable {
        arrived(watcher->future());
        watcher->deleteLater();
    });
    watcher->setFuture(std::move(future));
}

} // namespace detail

// Runs `arrived` with the future once it has ended (with a value, without one, or cancelled),
// on the main thread from the event loop. A watcher hears of the end rather than a
// continuation attached with `then`: Qt 6.4 runs such a continuation a second time, with the
// state the first run moved away, when it is attached while another thread is finishing the
// future, and that crashes the program. The watcher belongs to the application, so that
// whatever `arrived` destroys, it is not among it, and it goes once `arrived` has returned.
// Called on the main thread.
template <typename T, typename Arrived>
void whenEnded(QFuture<T> future, Arrived arrived)
{
    detail::watchEnd(QCoreApplication::instance(), std::move(future), std::move(arrived));
}

// `whenEnded` on the thread of `context`, which runs an event loop; callable from any thread.
// `arrived` is dropped unrun when `context` goes first.
template <typename T, typename Arrived>
void whenEndedOn(QObject* context, QFuture<T> future, Arrived arrived)
{
    QMetaObject::invokeMethod(context, [context, future = std::move(future), arrived = std::move(arrived)]() mutable {
        detail::watchEnd(context, std::move(future), std::move(arrived));
    }, Qt::QueuedConnection);
}

// Hands the value of `future` to `handle` on the main thread, unless `receiver` is gone by
// then: an answer that arrives after its page was closed is dropped. A future that ends
// without a value (cancelled) calls nothing. Called on the main thread.
template <typename T, typename Handler>
void deliverTo(QObject* receiver, QFuture<T> future, Handler handle)
{
    whenEnded(std::move(future), [guard = QPointer<QObject>(receiver), handle = std::move(handle)](const QFuture<T>& done) mutable {
        if (guard && !done.isCanceled() && done.resultCount() > 0)
            handle(done.result());
    });
}

// Hands what `future` ends with to `handle` on the main thread, unless `receiver` is gone by
// then: the value, or none when the future was cancelled or ended without one. `handle` always
// runs from the event loop, never inside the future's own completion, so it may start further
// work on futures at once. Called on the main thread.
template <typename T, typename Handler>
void deliverLater(QObject* receiver, QFuture<T> future, Handler handle)
{
    whenEnded(std::move(future), [guard = QPointer<QObject>(receiver), handle = std::move(handle)](const QFuture<T>& done) mutable {
        if (guard)
            handle(!done.isCanceled() && done.resultCount() > 0 ? std::optional<T>(done.result()) : std::nullopt);
    });
}

} // namespace kestrelink
