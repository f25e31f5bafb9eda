// A streamed answer body, cut anywhere, read by the server-sent event reader and the chat
// completions event parser (OpenAI's, which Qwen's compatible endpoint shares).
#include "core/ai/providers/OpenAIService.h"
#include "fuzz/EventStreamCheck.h"

KESTRELINK_FUZZ_TARGET(sse_openai)
{
    kestrelink::fuzz::checkEventStream(input, &kestrelink::OpenAIService::parseEvent, check);
}
