// The whole answer of OpenAI's transcription, as its reader gets it.
#include "core/ai/providers/OpenAITranscriptionService.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/TranscriptCheck.h"

KESTRELINK_FUZZ_TARGET(transcription_openai)
{
    const kestrelink::HttpResponse answer = kestrelink::fuzz::httpAnswer(input);
    kestrelink::fuzz::checkTranscriptAnswer(answer, kestrelink::OpenAITranscriptionService::readAnswer(answer), check);
}
