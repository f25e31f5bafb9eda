#pragma once

#include "core/cloud/CloudCancellation.h"
#include "core/cloud/CloudError.h"
#include "core/library/LibraryEntry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <expected>
#include <functional>

namespace kestrelink {

// How a staging of `CloudLibraryManifest::build` runs.
struct CloudStagingOptions {
    // Seen between chunks: a cancelled staging ends as `CloudCancelled`.
    CloudCancellation cancel;
    // Asked once per distinct chunk as soon as its digest is known: whether the chunk
    // must be written (the service lacks it). A failure ends the staging with it. Unset,
    // every chunk is written.
    std::function<std::expected<bool, CloudError>(const QString& digest)> needsChunk;
};

// How a reassembly of `CloudLibraryManifest::restoreAudio` runs.
struct CloudAssemblyOptions {
    // Seen between chunks: a cancelled reassembly ends as `CloudCancelled`.
    CloudCancellation cancel;
    // Removes each chunk file once its last use has been written, so that the chunks and
    // the rebuilt files never hold the entry's audio twice over.
    bool consumeChunks = false;
    // After each chunk written: the chunks written so far and the chunks of the manifest.
    std::function<void(qsizetype done, qsizetype total)> progress;
};

// The backup form of one library entry: the entry itself and, for each of its audio files,
// the size, the SHA-256 digest and the chunks the file is cut into. Each chunk is named by
// the digest text of its bytes.
struct CloudLibraryManifest {
    using Failure = CloudManifestFailure;

    struct Chunk {
        QString sha256;
        qint64 bytes = 0;
        friend bool operator==(const Chunk&, const Chunk&) = default;
    };

    struct AudioFile {
        QString name;
        qint64 bytes = 0;
        QString sha256;
        QList<Chunk> chunks;
        friend bool operator==(const AudioFile&, const AudioFile&) = default;
    };

    static constexpr qint64 schemaVersion = 1;
    static constexpr qint64 chunkSize = 8'388'608;
    static constexpr qint64 maxTotalBytes = 10'737'418'240;
    static constexpr qsizetype maxAudioFiles = 16;
    static constexpr qsizetype maxChunksPerFile = 1'281;

    qint64 schema = schemaVersion;
    LibraryEntry entry;
    QList<AudioFile> audio;

    friend bool operator==(const CloudLibraryManifest&, const CloudLibraryManifest&) = default;

    // The structural check every manifest passes before it is uploaded and before anything
    // is restored from it: invalidManifest, or unsafeFile for a file name. No file is read.
    std::expected<void, Failure> validate() const;
    // Whether a name may be joined to a folder path as one plain file name.
    static bool isSafeFileName(const QString& name);

    // Compact JSON with the keys of every object sorted; fails (a request format error) only
    // when the entry holds a number JSON cannot carry.
    std::expected<QByteArray, CloudError> toJson() const;
    // Reads the JSON form strictly: every key present with its type, "schema" and "bytes"
    // whole numbers. Any failure is an answer format error; nothing is validated here.
    static std::expected<CloudLibraryManifest, CloudError> fromJson(QByteArrayView data);

    using StagingOptions = CloudStagingOptions;
    using AssemblyOptions = CloudAssemblyOptions;

    // Stages the entry: cuts each audio file (in the entry's folder under `libraryFolder`)
    // into 8 MiB chunks written into `stagingFolder` as files named by their digest, and
    // answers the validated manifest. Blocks; run it off the main thread.
    static std::expected<CloudLibraryManifest, CloudError> build(const LibraryEntry& entry,
                                                                 const QString& libraryFolder,
                                                                 const QString& stagingFolder,
                                                                 const StagingOptions& options = {});
    // Rebuilds the audio files from the chunk files in `chunkFolder` into `outputFolder`,
    // which must not exist yet, checking every chunk and every whole file against the
    // manifest. On failure nothing is left at `outputFolder`. Blocks.
    std::expected<void, CloudError> restoreAudio(const QString& chunkFolder, const QString& outputFolder,
                                                 const AssemblyOptions& options = {}) const;
    // The most disk space a download of the entry and its reassembly with consumed chunks
    // hold at one time: every distinct chunk, then the rebuilt files growing as the chunks
    // whose last use has been written go.
    qint64 restoreBytesNeeded() const;
};

} // namespace kestrelink
