/*
 * Turns a signal-driven text stream into one future. Fragments gather in a shared record, and
 * whichever comes first of the stream's end, its failure or the caller's cancellation settles the
 * promise and schedules the stream's deletion. The handlers and the watcher belong to the stream,
 * so they go away with it.
 */
#include "core/ai/CollectedText.h"

#include <QFutureWatcher>
#include <QPromise>

namespace kestrelink {

QFuture<CollectedText> collectText(std::unique_ptr<TextStream> stream,
                                   std::function<QString(const QString&)> finish)
{
    struct Collection {
        QPromise<CollectedText> promise;
        QString text;
        // The first outcome wins: a signal that follows a cancellation finds this set, so the
        // promise is finished once.
        bool settled = false;
    };
    auto collection = std::make_shared<Collection>();
    QFuture<CollectedText> future = collection->promise.future();
    collection->promise.start();

    // The stream owns itself until it ends; the collection lives with it.
    TextStream* raw = stream.release();
    auto settle = [raw, collection](std::optional<CollectedText> result) {
        if (collection->settled)
            return;
        collection->settled = true;
        if (result)
            collection->promise.addResult(std::move(*result));
        collection->promise.finish();
        raw->deleteLater();
    };
    QObject::connect(raw, &TextStream::fragmentReceived, raw,
                     [collection](const QString& fragment) { collection->text += fragment; });
    QObject::connect(raw, &TextStream::finished, raw, [collection, settle, finish] {
        settle(CollectedText(finish ? finish(collection->text) : collection->text));
    });
    QObject::connect(raw, &TextStream::failed, raw,
                     [settle](const AIServiceError& error) { settle(std::unexpected(error)); });

    auto* watcher = new QFutureWatcher<CollectedText>(raw);
    // Connected before setFuture, so a future cancelled early is still noticed; the text gathered
    // so far is dropped.
    QObject::connect(watcher, &QFutureWatcherBase::canceled, raw, [raw, settle] {
        raw->cancel();
        settle(std::nullopt);
    });
    watcher->setFuture(future);
    return future;
}

} // namespace kestrelink
