// The stored list of quick actions. What the reader accepts must write back to a list that
// reads as the same actions.
#include "core/assistant/QuickAction.h"
#include "fuzz/FuzzTarget.h"

using kestrelink::QuickAction;

KESTRELINK_FUZZ_TARGET(assistant_actions)
{
    const auto actions = QuickAction::decodeList(input.toByteArray());
    if (!actions)
        return;
    const auto written = QuickAction::encodeList(*actions);
    check.require(written.has_value(), QStringLiteral("a list it read cannot be written"));
    if (!written)
        return;
    const auto reread = QuickAction::decodeList(*written);
    check.require(reread && *reread == *actions, QStringLiteral("the written list reads as other actions"));
}
