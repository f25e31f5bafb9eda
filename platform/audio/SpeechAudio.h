#pragma once

#include "core/meetings/MeetingFailure.h"
#include "platform/audio/PcmFileWriter.h"

#include <QFuture>
#include <QString>
#include <QStringList>

#include <expected>
#include <functional>

namespace kestrelink::platform {

// The speech file of a meeting: its recorded files mixed into one 16 kHz mono 16-bit WAV that
// transcription cuts into parts. Both operations stream: neither file is ever held whole.
namespace SpeechAudio {

inline const QString fileName = QStringLiteral("speech-v1.wav");

inline const QString noAudio = QStringLiteral("The recording contains no audio.");
inline const QString rangeEmpty = QStringLiteral("The audio range is empty.");
inline const QString rangeEndedEarly = QStringLiteral("The audio range ended unexpectedly.");

// True when the caller has given up; checked before every block of about a second.
using CancelCheck = std::function<bool()>;
using Result = std::expected<double, MeetingFailure>;

// Every speech file and part file.
PcmFileWriter::Settings wavSettings();
// Where a speech file is built before it is moved into place: "speech-v1.partial.wav".
QString partialPath(const QString& destination);

} // namespace SpeechAudio

// Mixes `sources` (the recorded files, in the entry's order, each from its first frame) into
// `destination` and gives its length in seconds. A speech file newer than every source and
// already 16 kHz mono with audio is reused as it is. The sources are averaged; a source that
// cannot be read is left out (logged), and the preparation fails with its error only when no
// source can be read. The mix is written next to the destination and moved into place, so a
// failed or cancelled build leaves an earlier speech file as it was.
SpeechAudio::Result prepareSpeechAudio(const QStringList& sources, const QString& destination,
                                       const SpeechAudio::CancelCheck& isCancelled = {});
// The same on a worker thread; cancelling the future cancels the build.
QFuture<SpeechAudio::Result> prepareSpeechAudioInBackground(const QStringList& sources,
                                                            const QString& destination);

// Copies `duration` seconds from `start` of the speech file `source` into the part file
// `destination`; a range running past the end is cut there.
std::expected<void, MeetingFailure> extractSpeechRange(const QString& source, const QString& destination,
                                                       double start, double duration,
                                                       const SpeechAudio::CancelCheck& isCancelled = {});

} // namespace kestrelink::platform
