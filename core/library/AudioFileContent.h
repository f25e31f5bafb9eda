#pragma once

#include <QString>

#include <optional>

namespace kestrelink {

// Whether an audio file of the library holds any sound, judged from the file alone.
namespace AudioFileContent {

// An MPEG-4 file (".m4a") holds sound when it has a movie fragment (a "moof" box followed by
// an "mdat" box with data), or, in a file without fragments, a "mdat" box with data: the
// recorder writes several hundred bytes of header before the first sound, so its size says
// nothing. Every other file (WAV, CAF, imports) holds sound when it is larger than 44 bytes,
// the size of a WAV header. A missing or unreadable file holds none.
bool holdsAudio(const QString& path);

// How many seconds of sound the file holds, read from its own structure, for files that a
// recording may have left cut short: an MPEG-4 file's fragments up to the last sample that is
// on disk (or, without fragments, its track's duration), and the uncompressed data of a CAF
// or WAV file. None for other files and for files that cannot be read.
std::optional<double> recordedSeconds(const QString& path);

} // namespace AudioFileContent

} // namespace kestrelink
