// The stored list of rephrase prompts. What the reader accepts must write back to a list that
// reads as the same prompts.
#include "core/assistant/RephrasePrompt.h"
#include "fuzz/FuzzTarget.h"

using kestrelink::RephrasePrompt;

KESTRELINK_FUZZ_TARGET(assistant_prompts)
{
    const auto prompts = RephrasePrompt::decodeList(input.toByteArray());
    if (!prompts)
        return;
    const auto reread = RephrasePrompt::decodeList(RephrasePrompt::encodeList(*prompts));
    check.require(reread && *reread == *prompts, QStringLiteral("the written list reads as other prompts"));
}
