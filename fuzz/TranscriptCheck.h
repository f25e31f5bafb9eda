#pragma once

#include "core/ai/TranscriptionResult.h"
#include "core/net/HttpResponseHead.h"
#include "fuzz/FuzzTarget.h"

namespace kestrelink::fuzz {

// What a transcription answer reader must give for any answer: a transcript that is
// trimmed and not empty, or a failure that reads as a sentence; a failed status fails by the
// status rules (these services ignore "Retry-After").
void checkTranscriptAnswer(const HttpResponse& answer, const TranscriptResult& result, Check& check);

} // namespace kestrelink::fuzz
