// A backup manifest as the cloud service hands it back. What the reader accepts must write
// back to text that reads as the same manifest and validates alike; and what validation
// passes must hold only what a restore takes for granted: plain file names that stay plain
// on disk, chunk names that are digests, and sizes that add up within the limits.
#include "core/cloud/CloudLibraryManifest.h"
#include "fuzz/CloudAnswerCheck.h"

#include <QSet>

using kestrelink::CloudLibraryManifest;

namespace {

bool isDigest(const QString& text)
{
    if (text.size() != 64)
        return false;
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// A name that, joined to a folder, names one file in that folder and no other name's file.
bool isPlainOnDisk(const QString& name)
{
    const QByteArray bytes = name.toUtf8();
    return !bytes.isEmpty() && bytes.size() < 256 && bytes != "." && bytes != ".." && !bytes.contains('/')
        && !bytes.contains('\0') && QString::fromUtf8(bytes) == name;
}

} // namespace

KESTRELINK_FUZZ_TARGET(cloud_library_manifest)
{
    using M = CloudLibraryManifest;
    const auto manifest = M::fromJson(input);
    if (!manifest) {
        kestrelink::fuzz::checkCloudRefusal(manifest.error(), check);
        return;
    }
    const auto validated = manifest->validate();
    const auto written = manifest->toJson();
    check.require(written.has_value(), QStringLiteral("a manifest it read cannot be written: ")
                                           + (written ? QString() : written.error().message()));
    if (written) {
        const auto reread = M::fromJson(*written);
        check.require(reread && *reread == *manifest, QStringLiteral("the written manifest reads as another"));
        check.require(reread && reread->validate() == validated, QStringLiteral("the written manifest validates otherwise"));
    }
    if (!validated)
        return;

    check.require(manifest->audio.size() <= M::maxAudioFiles, QStringLiteral("too many files"));
    QSet<QString> names;
    qint64 total = 0;
    for (const M::AudioFile& file : manifest->audio) {
        check.require(isPlainOnDisk(file.name), QStringLiteral("an unsafe file name passes: ") + file.name);
        check.require(!names.contains(file.name), QStringLiteral("a file name twice passes"));
        names.insert(file.name);
        check.require(isDigest(file.sha256), QStringLiteral("a file digest that is no digest passes"));
        check.require(!file.chunks.isEmpty() && file.chunks.size() <= M::maxChunksPerFile,
                      QStringLiteral("a file of %1 chunks passes").arg(file.chunks.size()));
        qint64 sum = 0;
        for (qsizetype i = 0; i < file.chunks.size(); ++i) {
            const M::Chunk& chunk = file.chunks[i];
            check.require(isDigest(chunk.sha256), QStringLiteral("a chunk name that is no digest passes"));
            const bool last = i == file.chunks.size() - 1;
            check.require(last ? chunk.bytes >= 1 && chunk.bytes <= M::chunkSize : chunk.bytes == M::chunkSize,
                          QStringLiteral("a chunk of %1 bytes passes").arg(chunk.bytes));
            if (chunk.bytes >= 1 && chunk.bytes <= M::chunkSize)
                sum += chunk.bytes;
        }
        check.require(sum == file.bytes, QStringLiteral("chunks that do not add up to their file pass"));
        if (file.bytes >= 0 && file.bytes <= M::maxTotalBytes)
            total += file.bytes;
        else
            check.require(false, QStringLiteral("a file of %1 bytes passes").arg(file.bytes));
    }
    check.require(total <= M::maxTotalBytes, QStringLiteral("%1 bytes in all pass").arg(total));
    const QStringList listed = manifest->entry.audioFiles;
    check.require(QSet<QString>(listed.begin(), listed.end()) == names && listed.size() == names.size(),
                  QStringLiteral("files other than the entry's pass"));
}
