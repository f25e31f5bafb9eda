// The whole answer of Qwen's speech model, as its reader gets it.
#include "core/ai/providers/QwenTranscriptionService.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/TranscriptCheck.h"

KESTRELINK_FUZZ_TARGET(transcription_qwen)
{
    const kestrelink::HttpResponse answer = kestrelink::fuzz::httpAnswer(input);
    kestrelink::fuzz::checkTranscriptAnswer(answer, kestrelink::QwenTranscriptionService::readAnswer(answer), check);
}
