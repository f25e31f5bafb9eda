#pragma once

#include <QString>

namespace kestrelink {

// Whether an audio file of the library holds any sound, judged from the file alone.
namespace AudioFileContent {

// An MPEG-4 file (".m4a") holds sound when it has a movie fragment (a "moof" box followed by
// an "mdat" box with data), or, in a file without fragments, a "mdat" box with data: the
// recorder writes several hundred bytes of header before the first sound, so its size says
// nothing. Every other file (WAV, CAF, imports) holds sound when it is larger than 44 bytes,
// the size of a WAV header. A missing or unreadable file holds none.
bool holdsAudio(const QString& path);

} // namespace AudioFileContent

} // namespace kestrelink
