// The voice session's state as the keyboard reads it from the shared suite, where another
// process (or another build of it) wrote it. A state the reader accepts must write back to
// text that reads as the same state, and its liveness must follow from its own dates.
#include "core/dictation/KeyboardSessionBridge.h"
#include "fuzz/FuzzTarget.h"

#include <cmath>

using State = kestrelink::KeyboardSessionBridge::State;

KESTRELINK_FUZZ_TARGET(keyboard_state)
{
    const auto state = State::decode(input.toByteArray());
    if (!state)
        return;
    check.require(state->updatedAt.isValid() && state->expiresAt.isValid()
                      && (!state->recordingStartedAt || state->recordingStartedAt->isValid()),
                  QStringLiteral("a state with a date that is no date"));
    check.require(std::isfinite(state->level), QStringLiteral("a level that is no number"));
    const auto written = state->encode();
    check.require(written.has_value(), QStringLiteral("a state it read cannot be written"));
    if (!written)
        return;
    const auto reread = State::decode(*written);
    check.require(reread && *reread == *state, QStringLiteral("the written state reads as another: ") + QString::fromUtf8(*written));
    check.require(reread && reread->encode() == written, QStringLiteral("writing the state again changes it"));

    // Just after its own update the state is live exactly while it has not expired; in the
    // future of its writer's clock it never is.
    const QDateTime now = state->updatedAt.addMSecs(1);
    check.require(state->isLive(now) == (state->expiresAt > now), QStringLiteral("liveness that ignores the expiry"));
    check.require(!state->isLive(state->updatedAt.addMSecs(-1)), QStringLiteral("live before it was written"));
    check.require(!state->isLive(state->updatedAt.addSecs(4)), QStringLiteral("live after four seconds"));
}
