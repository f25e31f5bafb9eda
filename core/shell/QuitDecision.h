#pragma once

namespace kestrelink {

// What a quit request meets.
struct QuitSituation {
    bool meetingStarting = false;
    bool meetingRecording = false;
};

enum class QuitReply {
    // Refused: a meeting recording is being set up.
    cancel,
    // Quit at once.
    now,
    // Quit once the running meeting recording has been stopped without transcription and saved.
    later,
};

// The guard's answer. Unless it is `cancel`, a running dictation is ended (its audio kept)
// before the answer is acted on.
QuitReply decideQuit(const QuitSituation& situation);

// A termination signal cannot be refused: a meeting that is being set up is waited for and
// then handled like a running one.
enum class ForcedQuitStep { waitForStart, saveMeetingThenQuit, quitNow };
ForcedQuitStep decideForcedQuit(const QuitSituation& situation);

} // namespace kestrelink
