#include "core/library/AudioFileContent.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <limits>
#include <optional>

namespace kestrelink::AudioFileContent {

namespace {

// A WAV header without samples.
constexpr qint64 kHeaderOnlyBytes = 44;

struct Box {
    QByteArray type;
    qint64 size = 0;
    qint64 headerSize = 8;
};

// The header of the top-level box at `offset`; none past the end of the file or for a header
// that is cut short or impossible.
std::optional<Box> boxAt(QFile& file, qint64 offset, qint64 fileSize)
{
    if (!file.seek(offset))
        return std::nullopt;
    const QByteArray header = file.read(16);
    if (header.size() < 8)
        return std::nullopt;
    Box box;
    box.type = header.mid(4, 4);
    const quint32 size = qFromBigEndian<quint32>(header.constData());
    if (size == 1) {
        if (header.size() < 16)
            return std::nullopt;
        const quint64 large = qFromBigEndian<quint64>(header.constData() + 8);
        if (large > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        box.size = qint64(large);
        box.headerSize = 16;
    } else if (size == 0) {
        // The last box, running to the end of the file.
        box.size = fileSize - offset;
    } else {
        box.size = size;
    }
    if (box.size < box.headerSize)
        return std::nullopt;
    return box;
}

} // namespace

bool holdsAudio(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 fileSize = file.size();
    const auto first = boxAt(file, 0, fileSize);
    if (!first || first->type != QByteArrayLiteral("ftyp"))
        return fileSize > kHeaderOnlyBytes;

    bool afterFragmentHeader = false;
    bool fragmented = false;
    bool plainData = false;
    qint64 offset = 0;
    while (const auto box = boxAt(file, offset, fileSize)) {
        if (box->type == QByteArrayLiteral("mdat")) {
            // Data that is announced and at least partly on disk: a fragment cut short by a
            // crash still plays up to where it ends.
            const bool hasData = box->size > box->headerSize && fileSize > offset + box->headerSize;
            if (hasData && afterFragmentHeader)
                return true;
            if (hasData && !fragmented)
                plainData = true;
        }
        afterFragmentHeader = box->type == QByteArrayLiteral("moof");
        fragmented = fragmented || afterFragmentHeader;
        if (box->size > fileSize - offset)
            break;
        offset += box->size;
    }
    // A file written in one piece keeps its samples in one "mdat" described by its "moov".
    return plainData && !fragmented;
}

} // namespace kestrelink::AudioFileContent
