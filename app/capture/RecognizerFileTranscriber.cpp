/*
 * Turns the recognizer's callback into a future that carries either the text or a failure. The
 * recognizer's callback and the cancel handler share one promise, and whichever applies finishes
 * it.
 */
#include "app/capture/RecognizerFileTranscriber.h"

#include <QFutureWatcher>
#include <QPromise>

#include <memory>

namespace kestrelink {

RecognizerFileTranscriber::RecognizerFileTranscriber() = default;

RecognizerFileTranscriber::RecognizerFileTranscriber(platform::OnDeviceFileRecognizer::Options options)
    : m_recognizer(std::move(options))
{
}

TranscriptionFailure RecognizerFileTranscriber::failure(platform::OnDeviceRecognitionError error)
{
    if (const std::optional<DictationError> dictation = platform::dictationError(error))
        return TranscriptionFailure{*dictation};
    // An unreadable recording has no dictation case of its own; its sentence goes through.
    return TranscriptionFailure{AIServiceError::modelError(platform::errorDescription(error))};
}

QFuture<TranscriptResult> RecognizerFileTranscriber::transcribe(const QString& audioFile)
{
    auto promise = std::make_shared<QPromise<TranscriptResult>>();
    promise->start();
    QFuture<TranscriptResult> future = promise->future();
    m_recognizer.recognize(audioFile, [promise](const platform::OnDeviceFileRecognizer::Result& result) {
        // After a cancel the handler below finishes the promise, so a late result is dropped here.
        if (promise->isCanceled())
            return;
        if (result)
            promise->addResult(TranscriptResult(*result));
        else
            promise->addResult(TranscriptResult(std::unexpected(failure(result.error()))));
        promise->finish();
    });
    // A caller that stops waiting frees the recognizer for the next recording at once.
    auto* watcher = new QFutureWatcher<TranscriptResult>(&m_recognizer);
    // The recognizer is cancelled as a whole, not per recording. Cancelling a future does not
    // finish it, so the promise is finished here; that also lets the watcher delete itself.
    QObject::connect(watcher, &QFutureWatcherBase::canceled, &m_recognizer, [this, promise] {
        m_recognizer.cancel();
        promise->finish();
    });
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
    // Set only after both connections are made, so that no signal of the future is missed.
    watcher->setFuture(future);
    return future;
}

} // namespace kestrelink
