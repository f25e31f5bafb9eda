#pragma once

#include <QString>

namespace kestrelink {

// What a run that was killed leaves in the library folder besides its entries, found by name
// and removed at the next start: the index's temporary files, and the speech files that a
// meeting's transcription makes next to its recordings.
namespace LibraryLeftovers {

// "library.json.XXXXXX.saving": a write of the index that never took the index's place, in the
// library folder and, where library.json is a link, beside the file it leads to. Only for the
// store that holds the library, before it writes anything.
bool isIndexTemporary(const QString& fileName);
void removeIndexTemporaries(const QString& libraryDirectory);

// In one entry's folder, while nothing transcribes it: the part files cut for a provider and
// the speech file still being built; and the speech file itself once the transcript is
// complete (it is kept until then, so that a retry sends only the parts still missing).
bool isSpeechPart(const QString& fileName);
void removeSpeechFiles(const QString& entryFolder, bool transcriptComplete);

} // namespace LibraryLeftovers

} // namespace kestrelink
