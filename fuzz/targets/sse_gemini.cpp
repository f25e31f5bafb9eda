// A streamed answer body, cut anywhere, read by the server-sent event reader, Gemini's event
// parser and its reader of a bare error object after the events.
#include "core/ai/providers/GeminiService.h"
#include "fuzz/EventStreamCheck.h"

KESTRELINK_FUZZ_TARGET(sse_gemini)
{
    kestrelink::fuzz::checkEventStream(input, &kestrelink::GeminiService::parseEvent, check,
                                      &kestrelink::GeminiService::parseUnframed);
}
