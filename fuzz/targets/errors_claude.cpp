// A failed answer of Claude: status, headers and error body as the mapper gets them.
#include "core/ai/providers/ClaudeService.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/ProviderErrorCheck.h"

KESTRELINK_FUZZ_TARGET(errors_claude)
{
    const kestrelink::HttpResponse answer = kestrelink::fuzz::httpAnswer(input);
    const kestrelink::AIServiceError error = kestrelink::ClaudeService::mapError(answer.head, answer.body);
    kestrelink::fuzz::checkProviderError(error, answer.head.statusCode, true, check);
}
