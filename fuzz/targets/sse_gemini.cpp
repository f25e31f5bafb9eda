// A streamed answer body, cut anywhere, read by the server-sent event reader and Gemini's
// event parser.
#include "core/ai/providers/GeminiService.h"
#include "fuzz/EventStreamCheck.h"

KESTRELINK_FUZZ_TARGET(sse_gemini)
{
    kestrelink::fuzz::checkEventStream(input, &kestrelink::GeminiService::parseEvent, check);
}
