// A streamed answer body, cut anywhere, read by the server-sent event reader and Claude's
// event parser.
#include "core/ai/providers/ClaudeService.h"
#include "fuzz/EventStreamCheck.h"

KESTRELINK_FUZZ_TARGET(sse_claude)
{
    kestrelink::fuzz::checkEventStream(input, &kestrelink::ClaudeService::parseEvent, check);
}
