// A failed answer of OpenAI (and Qwen): status, headers and error body as the mapper gets them.
#include "core/ai/providers/OpenAIService.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/ProviderErrorCheck.h"

KESTRELINK_FUZZ_TARGET(errors_openai)
{
    const kestrelink::HttpResponse answer = kestrelink::fuzz::httpAnswer(input);
    const kestrelink::AIServiceError error = kestrelink::OpenAIService::mapError(answer.head, answer.body);
    kestrelink::fuzz::checkProviderError(error, answer.head.statusCode, true, check);
}
