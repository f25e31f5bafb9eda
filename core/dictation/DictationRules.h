#pragma once

#include "core/ai/TranscriptionResult.h"

#include <QString>

namespace kestrelink {

// The dictation flow's fixed texts and the rules it decides by, apart from the desktop
// services that carry them out.
namespace DictationRules {

// Follows most failure texts of a recording that is kept for a retry.
QString savedAudioSuffix();
// The text is on the clipboard because it could not be pasted after a retry (after the first
// run, the desktop's own reason is given: PlatformTexts::dictationCopiedToClipboard).
QString copiedToClipboardOnRetry();
// The words went in as transcribed because the AI polish failed: the short form for the
// small displays, and the whole line with the failure's own description.
QString polishSkippedShort();
QString polishSkipped(const QString& reason);
QString transcriptionCancelled();
QString interruptedByQuit();
QString transcriptionInterrupted();
QString recordingStoppedUnexpectedly();

// Recordings larger than this (24 MiB) are refused before a first transcription.
inline constexpr qint64 maximumUploadBytes = 25'165'824;
// The transcription model id that means the recognizer on this computer.
QString onDeviceModelID();

// A cloud failure worth one more attempt: the network, a rate limit, a server error.
bool isTransientTranscriptionError(const TranscriptionFailure& failure);

} // namespace DictationRules

} // namespace kestrelink
