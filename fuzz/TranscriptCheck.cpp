/*
 * Holds a transcription result against the answer it was read from: a transcript needs status 200,
 * and a failure under any other status goes on to the shared status rules.
 */
#include "fuzz/TranscriptCheck.h"

#include "fuzz/ProviderErrorCheck.h"

namespace kestrelink::fuzz {

void checkTranscriptAnswer(const HttpResponse& answer, const TranscriptResult& result, Check& check)
{
    if (result) {
        check.require(answer.head.statusCode == 200, QStringLiteral("a transcript from a failed answer"));
        check.require(!result->isEmpty() && *result == result->trimmed(),
                      QStringLiteral("the transcript \"%1\" is empty or untrimmed").arg(*result));
        return;
    }
    check.require(!result.error().description().trimmed().isEmpty(), QStringLiteral("the failure reads as nothing"));
    // A 200 may still fail to give a transcript, and no status rule applies then.
    if (answer.head.statusCode == 200)
        return;
    const auto* error = std::get_if<AIServiceError>(&result.error().error);
    check.require(error != nullptr, QStringLiteral("a failed status that is no service error"));
    // A failed require only records and returns, so null must be stopped here.
    if (error)
        checkProviderError(*error, answer.head.statusCode, false, check);
}

} // namespace kestrelink::fuzz
