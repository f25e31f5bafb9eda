/*
 * Turns a manifest into JSON and back, and checks that its parts agree with one another. Reading
 * and checking are separate steps: fromJson establishes that the values have the right types, so
 * its result still has to pass validate before its names and sizes are relied on. validate works
 * from the entry's own fields to the two lists of file names and then into each file, carrying one
 * running byte total across the files. The checks answer with a CloudManifestFailure, while the
 * JSON conversions answer with a CloudError that carries a detail text.
 */
#include "core/cloud/CloudLibraryManifest.h"

#include "core/cloud/Sha256.h"
#include "core/common/JsonObjectReader.h"
#include "core/common/JsonText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

namespace kestrelink {

namespace {

using Failure = CloudManifestFailure;

bool hasDuplicates(const QStringList& names)
{
    QSet<QString> seen;
    for (const QString& name : names) {
        if (seen.contains(name))
            return true;
        seen.insert(name);
    }
    return false;
}

// Checks one file and, when it passes, adds its size to `total`, which the caller carries from
// file to file. A refused file leaves `total` as it was.
std::expected<void, Failure> validateFile(const CloudLibraryManifest::AudioFile& file, qint64& total)
{
    using M = CloudLibraryManifest;
    if (!M::isSafeFileName(file.name))
        return std::unexpected(Failure::unsafeFile);
    // Bounding the size here also keeps the later `total + file.bytes` from overflowing, since
    // neither term can exceed 10 GiB.
    if (file.bytes < 1 || file.bytes > M::maxTotalBytes)
        return std::unexpected(Failure::invalidManifest);
    if (!isDigestText(file.sha256))
        return std::unexpected(Failure::invalidManifest);
    // An empty file has no valid form: it would need zero bytes and no chunks, and both are
    // refused. 1,280 full chunks already make up the 10 GiB limit.
    if (file.chunks.isEmpty() || file.chunks.size() > M::maxChunksPerFile)
        return std::unexpected(Failure::invalidManifest);
    qint64 sum = 0;
    for (qsizetype i = 0; i < file.chunks.size(); ++i) {
        const auto& chunk = file.chunks[i];
        if (!isDigestText(chunk.sha256) || chunk.bytes < 1 || chunk.bytes > M::chunkSize)
            return std::unexpected(Failure::invalidManifest);
        // Every chunk but the last must be exactly full, so the size of a file fixes how it is
        // cut. A file of 20,000,000 bytes has to list 8,388,608, 8,388,608 and 3,222,784.
        const bool isLast = i == file.chunks.size() - 1;
        if (!isLast && chunk.bytes != M::chunkSize)
            return std::unexpected(Failure::invalidManifest);
        // At most 1,281 chunks of at most 8 MiB each: the sum cannot overflow.
        sum += chunk.bytes;
    }
    // The chunks must add up to the stated size, and the limit applies to all files together:
    // after one of 6 GiB, a second of 5 GiB is refused although each would pass alone.
    if (sum != file.bytes || total + file.bytes > M::maxTotalBytes)
        return std::unexpected(Failure::invalidManifest);
    total += file.bytes;
    return {};
}

CloudError answerError(const QString& detail)
{
    return CloudFormatError{CloudFormatError::Kind::answer, detail};
}

} // namespace

bool CloudLibraryManifest::isSafeFileName(const QString& name)
{
    // The limit counts UTF-8 bytes, not characters: 128 letters of two bytes each come to 256 and
    // are refused, while 255 plain ASCII letters pass.
    if (name.isEmpty() || name.toUtf8().size() >= 256)
        return false;
    // These two name the folder itself and its parent, so joining them to a path would not give a
    // file inside the folder.
    if (name == QLatin1StringView(".") || name == QLatin1StringView(".."))
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t scalar = name[i].unicode();
        // A surrogate pair is joined into one code point and its second half skipped. Looking at
        // the halves alone would miss the category of characters beyond U+FFFF, such as the format
        // character U+E0001.
        if (QChar::isHighSurrogate(scalar) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            scalar = QChar::surrogateToUcs4(name[i], name[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(scalar)) {
            // A lone surrogate has no UTF-8 form of its own: two such names would meet in
            // one file on disk.
            return false;
        }
        // Both slashes are refused on every platform, as is the colon, which has a special meaning
        // in Windows paths. A manifest may be restored on a different system from the one that
        // wrote it.
        if (scalar == U'/' || scalar == U'\\' || scalar == U':')
            return false;
        const QChar::Category category = QChar::category(scalar);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return true;
}

std::expected<void, CloudManifestFailure> CloudLibraryManifest::validate() const
{
    if (schema != schemaVersion)
        return std::unexpected(Failure::invalidManifest);
    using Status = LibraryEntry::Status;
    if (entry.status != Status::saved && entry.status != Status::ready && entry.status != Status::failed)
        return std::unexpected(Failure::invalidManifest);
    // The finite check is needed besides the comparison, because NaN is not less than zero and
    // would otherwise pass.
    if (!std::isfinite(entry.duration) || entry.duration < 0)
        return std::unexpected(Failure::invalidManifest);
    // Duplicates must be ruled out in both lists before they are compared as sets. A set drops
    // repeats, so "a, a" in the entry would otherwise match a single "a" in the audio list.
    if (hasDuplicates(entry.audioFiles))
        return std::unexpected(Failure::invalidManifest);
    QStringList names;
    names.reserve(audio.size());
    for (const AudioFile& file : audio)
        names.append(file.name);
    if (hasDuplicates(names))
        return std::unexpected(Failure::invalidManifest);
    // The names must match exactly but may come in a different order. An entry without audio
    // passes when both lists are empty.
    if (QSet<QString>(names.begin(), names.end())
        != QSet<QString>(entry.audioFiles.begin(), entry.audioFiles.end()))
        return std::unexpected(Failure::invalidManifest);
    if (audio.size() > maxAudioFiles)
        return std::unexpected(Failure::invalidManifest);
    qint64 total = 0;
    for (const AudioFile& file : audio) {
        if (auto checked = validateFile(file, total); !checked)
            return checked;
    }
    return {};
}

// Does not validate: a manifest that breaks the structural rules is still written.
std::expected<QByteArray, CloudError> CloudLibraryManifest::toJson() const
{
    const auto entryObject = entry.toJson();
    if (!entryObject)
        return std::unexpected(CloudFormatError{CloudFormatError::Kind::request, entryObject.error()});
    QJsonArray files;
    for (const AudioFile& file : audio) {
        QJsonArray chunks;
        for (const Chunk& chunk : file.chunks)
            chunks.append(QJsonObject{{QStringLiteral("sha256"), chunk.sha256},
                                      {QStringLiteral("bytes"), chunk.bytes}});
        files.append(QJsonObject{{QStringLiteral("name"), file.name},
                                 {QStringLiteral("bytes"), file.bytes},
                                 {QStringLiteral("sha256"), file.sha256},
                                 {QStringLiteral("chunks"), chunks}});
    }
    // QJsonObject keeps its keys sorted, so the text has sorted keys at every level. A text
    // that starts with a byte order mark is written so that a restore reads it whole.
    const QJsonObject object{{QStringLiteral("schema"), schema},
                             {QStringLiteral("entry"), *entryObject},
                             {QStringLiteral("audio"), files}};
    return compactJsonText(QJsonDocument(object));
}

std::expected<CloudLibraryManifest, CloudError> CloudLibraryManifest::fromJson(QByteArrayView data)
{
    QJsonParseError parseError;
    const QJsonDocument document = parseJsonText(data.toByteArray(), &parseError);
    // This covers text that does not parse as well as valid JSON of another kind, such as an
    // array.
    if (!document.isObject())
        return std::unexpected(answerError(QStringLiteral("manifest: not a JSON object (%1)").arg(parseError.errorString())));

    CloudLibraryManifest manifest;
    JsonObjectReader reader(document.object(), QStringLiteral("manifest"));
    manifest.schema = reader.integer(QLatin1StringView("schema"));
    const QJsonArray files = reader.array(QLatin1StringView("audio"));
    // Taken as a raw value, outside the reader, so its type is checked separately below. A missing
    // key gives an undefined value, which fails the same test as a wrong type.
    const QJsonValue entryValue = document.object().value(QLatin1StringView("entry"));
    // The reader is asked once after its reads, so nothing it returned may be used before this
    // point. The file and chunk readers below follow the same order.
    if (!reader.ok())
        return std::unexpected(answerError(reader.error()));
    if (!entryValue.isObject())
        return std::unexpected(answerError(QStringLiteral("manifest: \"entry\" is not an object.")));
    auto entry = LibraryEntry::fromJson(entryValue.toObject(), QStringLiteral("manifest entry"));
    if (!entry)
        return std::unexpected(answerError(entry.error()));
    manifest.entry = std::move(*entry);

    for (qsizetype i = 0; i < files.size(); ++i) {
        // The position goes into the error text, counted from zero, so a bad third chunk of the
        // first file is reported under "manifest audio 0 chunk 2".
        const QString what = QStringLiteral("manifest audio %1").arg(i);
        if (!files[i].isObject())
            return std::unexpected(answerError(what + QStringLiteral(": not an object.")));
        JsonObjectReader fileReader(files[i].toObject(), what);
        AudioFile file;
        file.name = fileReader.string(QLatin1StringView("name"));
        file.bytes = fileReader.integer(QLatin1StringView("bytes"));
        file.sha256 = fileReader.string(QLatin1StringView("sha256"));
        const QJsonArray chunks = fileReader.array(QLatin1StringView("chunks"));
        if (!fileReader.ok())
            return std::unexpected(answerError(fileReader.error()));
        file.chunks.reserve(chunks.size());
        for (qsizetype c = 0; c < chunks.size(); ++c) {
            const QString chunkWhat = what + QStringLiteral(" chunk %1").arg(c);
            if (!chunks[c].isObject())
                return std::unexpected(answerError(chunkWhat + QStringLiteral(": not an object.")));
            JsonObjectReader chunkReader(chunks[c].toObject(), chunkWhat);
            Chunk chunk;
            chunk.sha256 = chunkReader.string(QLatin1StringView("sha256"));
            chunk.bytes = chunkReader.integer(QLatin1StringView("bytes"));
            if (!chunkReader.ok())
                return std::unexpected(answerError(chunkReader.error()));
            file.chunks.append(std::move(chunk));
        }
        manifest.audio.append(std::move(file));
    }
    return manifest;
}

} // namespace kestrelink
