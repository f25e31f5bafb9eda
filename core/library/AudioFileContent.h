#pragma once

#include <QString>

#include <optional>

namespace kestrelink {

// Whether an audio file of the library holds any sound, judged from the file alone.
namespace AudioFileContent {

// Whether the file holds sound the player can play: at least one whole sample on disk. An
// MPEG-4 file (".m4a") holds sound when one of its fragments has a sample whose bytes are all
// there (or, in a file without fragments, its track has a length and its "mdat" data); a CAF or
// WAV file when its data holds one whole frame. The size says nothing: the recorder writes
// several hundred bytes of header before the first sound. Files of other formats (imports)
// hold sound when they are larger than 44 bytes, the size of a WAV header. A missing or
// unreadable file holds none. This is the one rule by which a recording that was cut short
// counts as saved or lost, and the player reads the same samples.
bool holdsAudio(const QString& path);

// How many seconds of sound the file holds, read from its own structure, for files that a
// recording may have left cut short: an MPEG-4 file's fragments up to the last sample that is
// on disk (or, without fragments, its track's duration), and the uncompressed data of a CAF
// or WAV file. None for other files and for files that cannot be read.
std::optional<double> recordedSeconds(const QString& path);

} // namespace AudioFileContent

} // namespace kestrelink
