#include "app/capture/RecognizerFileTranscriber.h"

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
        if (result)
            promise->addResult(TranscriptResult(*result));
        else
            promise->addResult(TranscriptResult(std::unexpected(failure(result.error()))));
        promise->finish();
    });
    return future;
}

} // namespace kestrelink
