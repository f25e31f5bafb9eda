#pragma once

#include "core/cloud/CloudError.h"
#include "core/library/LibraryEntry.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <expected>

namespace kestrelink {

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

    // Stages the entry: cuts each audio file (in the entry's folder under `libraryFolder`)
    // into 8 MiB chunks written into `stagingFolder` as files named by their digest, and
    // answers the validated manifest. Blocks; run it off the main thread.
    static std::expected<CloudLibraryManifest, CloudError> build(const LibraryEntry& entry,
                                                                 const QString& libraryFolder,
                                                                 const QString& stagingFolder);
    // Rebuilds the audio files from the chunk files in `chunkFolder` into `outputFolder`,
    // which must not exist yet, checking every chunk and every whole file against the
    // manifest. On failure nothing is left at `outputFolder`. Blocks.
    std::expected<void, CloudError> restoreAudio(const QString& chunkFolder, const QString& outputFolder) const;
};

} // namespace kestrelink
