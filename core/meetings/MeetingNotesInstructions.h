#pragma once

#include <QString>

namespace kestrelink {

// The instructions that head every notes request: the Markdown sections of the note template
// ("Sales call", "Team meeting", "Interview"; any other name gets the default list), fixed
// guidance on good notes and on speech-recognition transcripts, then the user's own
// instructions when, trimmed, they are not empty.
QString meetingNotesInstructions(const QString& templateName, const QString& customPrompt);

} // namespace kestrelink
