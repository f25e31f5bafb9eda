#pragma once

#include "core/assistant/AssistantProviders.h"
#include "platform/speech/OnDeviceFileRecognizer.h"

namespace kestrelink {

// Transcribes a dictated instruction with the speech model installed on this computer.
// Main thread only; a transcription still running when this object goes away ends
// cancelled, without a result. Cancelling a returned future ends every recognition this
// transcriber is running.
class RecognizerFileTranscriber final : public OnDeviceFileTranscriber {
public:
    RecognizerFileTranscriber();
    explicit RecognizerFileTranscriber(platform::OnDeviceFileRecognizer::Options options);

    QFuture<TranscriptResult> transcribe(const QString& audioFile) override;

    // The failure a caller sees for a recognition that gave no text.
    static TranscriptionFailure failure(platform::OnDeviceRecognitionError error);

private:
    platform::OnDeviceFileRecognizer m_recognizer;
};

} // namespace kestrelink
