/*
 * Answers ordinary and forced quit requests from the same two flags, testing for a starting
 * meeting first, so that it outranks a recording when both are set.
 */
#include "core/shell/QuitDecision.h"

namespace kestrelink {

QuitReply decideQuit(const QuitSituation& situation)
{
    if (situation.meetingStarting)
        return QuitReply::cancel;
    return situation.meetingRecording ? QuitReply::later : QuitReply::now;
}

ForcedQuitStep decideForcedQuit(const QuitSituation& situation)
{
    if (situation.meetingStarting)
        return ForcedQuitStep::waitForStart;
    return situation.meetingRecording ? ForcedQuitStep::saveMeetingThenQuit : ForcedQuitStep::quitNow;
}

} // namespace kestrelink
