#include "core/library/AudioFileContent.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>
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

// Big-endian numbers inside a box already read into memory; every read past the end gives 0
// and marks the reader spent.
class BoxReader {
public:
    BoxReader(const QByteArray& data, qsizetype begin, qsizetype end) : m_data(data), m_pos(begin), m_end(end) {}
    quint32 u32()
    {
        if (m_end - m_pos < 4) {
            m_pos = m_end;
            m_spent = true;
            return 0;
        }
        const quint32 value = qFromBigEndian<quint32>(m_data.constData() + m_pos);
        m_pos += 4;
        return value;
    }
    quint64 u64()
    {
        const quint64 high = u32();
        return (high << 32) | u32();
    }
    void skip(qsizetype bytes)
    {
        if (m_end - m_pos < bytes) {
            m_pos = m_end;
            m_spent = true;
            return;
        }
        m_pos += bytes;
    }
    bool spent() const { return m_spent; }

private:
    const QByteArray& m_data;
    qsizetype m_pos;
    qsizetype m_end;
    bool m_spent = false;
};

// Calls `visit(type, payloadBegin, payloadEnd)` for each box nested in [begin, end) of `data`.
template <typename Visit>
void forEachChild(const QByteArray& data, qsizetype begin, qsizetype end, Visit visit)
{
    qsizetype offset = begin;
    while (end - offset >= 8) {
        const quint32 size = qFromBigEndian<quint32>(data.constData() + offset);
        const QByteArray type = data.mid(offset + 4, 4);
        qsizetype header = 8;
        qint64 boxSize = size;
        if (size == 1) {
            if (end - offset < 16)
                return;
            boxSize = qint64(qFromBigEndian<quint64>(data.constData() + offset + 8));
            header = 16;
        } else if (size == 0) {
            boxSize = end - offset;
        }
        if (boxSize < header || boxSize > end - offset)
            return;
        visit(type, offset + header, offset + qsizetype(boxSize));
        offset += qsizetype(boxSize);
    }
}

QByteArray readBox(QFile& file, qint64 offset, qint64 size)
{
    constexpr qint64 kLargestIndexBox = 64 * 1024 * 1024;
    if (size > kLargestIndexBox || !file.seek(offset))
        return {};
    return file.read(size);
}

// One fragment's samples: how long each lasts and how many bytes it takes.
struct FragmentSamples {
    std::vector<quint32> durations;
    std::vector<quint32> sizes;
};

// The track's time scale and default sample duration, from the "moov" box.
struct TrackTiming {
    quint32 timescale = 0;
    quint64 duration = 0;
    quint32 defaultSampleDuration = 0;
};

TrackTiming readMovie(const QByteArray& moov)
{
    TrackTiming timing;
    forEachChild(moov, 0, moov.size(), [&](const QByteArray& type, qsizetype begin, qsizetype end) {
        if (type == "trak") {
            forEachChild(moov, begin, end, [&](const QByteArray& trakChild, qsizetype b, qsizetype e) {
                if (trakChild != "mdia")
                    return;
                forEachChild(moov, b, e, [&](const QByteArray& mdiaChild, qsizetype hb, qsizetype he) {
                    if (mdiaChild != "mdhd" || timing.timescale != 0)
                        return;
                    BoxReader header(moov, hb, he);
                    const quint32 versionAndFlags = header.u32();
                    if ((versionAndFlags >> 24) == 1) {
                        header.skip(16);
                        timing.timescale = header.u32();
                        timing.duration = header.u64();
                    } else {
                        header.skip(8);
                        timing.timescale = header.u32();
                        timing.duration = header.u32();
                    }
                    if (header.spent())
                        timing.timescale = 0;
                });
            });
        } else if (type == "mvex") {
            forEachChild(moov, begin, end, [&](const QByteArray& mvexChild, qsizetype b, qsizetype e) {
                if (mvexChild != "trex")
                    return;
                BoxReader trex(moov, b, e);
                trex.skip(12);
                timing.defaultSampleDuration = trex.u32();
            });
        }
    });
    return timing;
}

FragmentSamples readFragment(const QByteArray& moof, quint32 defaultDuration)
{
    FragmentSamples samples;
    forEachChild(moof, 0, moof.size(), [&](const QByteArray& type, qsizetype begin, qsizetype end) {
        if (type != "traf")
            return;
        quint32 trackDuration = defaultDuration;
        quint32 trackSize = 0;
        forEachChild(moof, begin, end, [&](const QByteArray& child, qsizetype b, qsizetype e) {
            BoxReader box(moof, b, e);
            const quint32 flags = box.u32() & 0xFFFFFF;
            if (child == "tfhd") {
                box.skip(4);
                if (flags & 0x01)
                    box.skip(8);
                if (flags & 0x02)
                    box.skip(4);
                if (flags & 0x08)
                    trackDuration = box.u32();
                if (flags & 0x10)
                    trackSize = box.u32();
            } else if (child == "trun") {
                const quint32 count = box.u32();
                if (flags & 0x01)
                    box.skip(4);
                if (flags & 0x04)
                    box.skip(4);
                for (quint32 i = 0; i < count && !box.spent(); ++i) {
                    const quint32 duration = (flags & 0x100) ? box.u32() : trackDuration;
                    const quint32 size = (flags & 0x200) ? box.u32() : trackSize;
                    if (flags & 0x400)
                        box.skip(4);
                    if (flags & 0x800)
                        box.skip(4);
                    if (box.spent())
                        break;
                    samples.durations.push_back(duration);
                    samples.sizes.push_back(size);
                }
            }
        });
    });
    return samples;
}

// The units of sound an MPEG-4 file holds: its fragments' samples up to the last one whose
// bytes are all on disk, or, without fragments, its track's duration. With `firstOnly` the
// walk ends at the first fragment that holds a whole sample, which is all `holdsAudio` needs
// of a file hours long. None when the file's track cannot be read.
struct Mpeg4Units {
    quint64 units = 0;
    quint32 timescale = 0;
};

std::optional<Mpeg4Units> mpeg4Units(QFile& file, qint64 fileSize, bool firstOnly)
{
    TrackTiming timing;
    bool fragmented = false;
    bool plainData = false;
    quint64 fragmentUnits = 0;
    std::optional<FragmentSamples> pending;
    qint64 offset = 0;
    while (const auto box = boxAt(file, offset, fileSize)) {
        if (box->type == QByteArrayLiteral("moov")) {
            timing = readMovie(readBox(file, offset + box->headerSize, box->size - box->headerSize));
        } else if (box->type == QByteArrayLiteral("moof")) {
            fragmented = true;
            pending = readFragment(readBox(file, offset + box->headerSize, box->size - box->headerSize),
                                   timing.defaultSampleDuration);
        } else if (box->type == QByteArrayLiteral("mdat")) {
            // The samples whose bytes are all on disk; a fragment cut short counts up to there.
            qint64 onDisk = std::max<qint64>(0, std::min(box->size, fileSize - offset) - box->headerSize);
            plainData = plainData || onDisk > 0;
            if (pending) {
                const bool sized =
                    std::any_of(pending->sizes.begin(), pending->sizes.end(), [](quint32 s) { return s > 0; });
                for (size_t i = 0; i < pending->durations.size(); ++i) {
                    if (sized) {
                        if (onDisk < qint64(pending->sizes[i]))
                            break;
                        onDisk -= pending->sizes[i];
                    } else if (std::min(box->size, fileSize - offset) < box->size) {
                        break;
                    }
                    fragmentUnits += pending->durations[i];
                }
                pending.reset();
                if (firstOnly && fragmentUnits > 0 && timing.timescale != 0)
                    return Mpeg4Units{fragmentUnits, timing.timescale};
            }
        }
        if (box->size > fileSize - offset)
            break;
        offset += box->size;
    }
    if (timing.timescale == 0)
        return std::nullopt;
    if (fragmented)
        return Mpeg4Units{fragmentUnits, timing.timescale};
    // A file written in one piece keeps its samples in one "mdat" described by its "moov".
    return Mpeg4Units{plainData ? timing.duration : 0, timing.timescale};
}

std::optional<double> mpeg4Seconds(QFile& file, qint64 fileSize)
{
    const auto found = mpeg4Units(file, fileSize, false);
    if (!found)
        return std::nullopt;
    return double(found->units) / double(found->timescale);
}

// A CAF file: its "desc" chunk says how the data is laid out; a "data" chunk whose size is
// unknown (-1, as while it is being written) runs to the end of the file.
std::optional<double> cafSeconds(QFile& file, qint64 fileSize)
{
    double sampleRate = 0;
    quint32 bytesPerPacket = 0;
    quint32 framesPerPacket = 0;
    qint64 offset = 8;
    while (fileSize - offset >= 12) {
        if (!file.seek(offset))
            return std::nullopt;
        const QByteArray header = file.read(12);
        if (header.size() < 12)
            return std::nullopt;
        const QByteArray type = header.left(4);
        const qint64 size = qFromBigEndian<qint64>(header.constData() + 4);
        const qint64 begin = offset + 12;
        if (type == "desc") {
            const QByteArray desc = file.read(32);
            if (desc.size() < 32)
                return std::nullopt;
            const quint64 rateBits = qFromBigEndian<quint64>(desc.constData());
            std::memcpy(&sampleRate, &rateBits, sizeof sampleRate);
            bytesPerPacket = qFromBigEndian<quint32>(desc.constData() + 16);
            framesPerPacket = qFromBigEndian<quint32>(desc.constData() + 20);
        } else if (type == "data") {
            if (!(sampleRate > 0) || bytesPerPacket == 0 || framesPerPacket == 0)
                return std::nullopt;
            const qint64 available = fileSize - begin;
            // The chunk starts with a count of edits before the audio.
            const qint64 bytes = (size < 0 || size > available ? available : size) - 4;
            if (bytes <= 0)
                return 0.0;
            return double(bytes / bytesPerPacket) * double(framesPerPacket) / sampleRate;
        }
        if (size < 0)
            return std::nullopt;
        offset = begin + size;
    }
    return std::nullopt;
}

// A WAV file: its "fmt " chunk's byte rate and its "data" chunk, cut to what is on disk.
std::optional<double> wavSeconds(QFile& file, qint64 fileSize)
{
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
    qint64 offset = 12;
    while (fileSize - offset >= 8) {
        if (!file.seek(offset))
            return std::nullopt;
        const QByteArray header = file.read(8);
        if (header.size() < 8)
            return std::nullopt;
        const QByteArray type = header.left(4);
        const qint64 size = qFromLittleEndian<quint32>(header.constData() + 4);
        const qint64 begin = offset + 8;
        if (type == "fmt ") {
            const QByteArray format = file.read(16);
            if (format.size() < 16)
                return std::nullopt;
            byteRate = qFromLittleEndian<quint32>(format.constData() + 8);
            blockAlign = qFromLittleEndian<quint16>(format.constData() + 12);
        } else if (type == "data") {
            if (byteRate == 0 || blockAlign == 0)
                return std::nullopt;
            const qint64 available = fileSize - begin;
            qint64 bytes = size == 0 || size > available ? available : size;
            bytes -= bytes % blockAlign;
            return double(bytes) / double(byteRate);
        }
        offset = begin + size + (size & 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<double> recordedSeconds(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 fileSize = file.size();
    const QByteArray magic = file.read(12);
    if (magic.size() < 12)
        return std::nullopt;
    if (magic.mid(4, 4) == "ftyp")
        return mpeg4Seconds(file, fileSize);
    if (magic.left(4) == "caff")
        return cafSeconds(file, fileSize);
    if (magic.left(4) == "RIFF" && magic.mid(8, 4) == "WAVE")
        return wavSeconds(file, fileSize);
    return std::nullopt;
}

bool holdsAudio(const QString& path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    const qint64 fileSize = file.size();
    const QByteArray magic = file.read(12);
    if (magic.size() >= 12 && magic.mid(4, 4) == "ftyp") {
        const auto found = mpeg4Units(file, fileSize, true);
        return found && found->units > 0;
    }
    if (magic.size() >= 12 && magic.left(4) == "caff") {
        if (const auto seconds = cafSeconds(file, fileSize))
            return *seconds > 0;
    } else if (magic.size() >= 12 && magic.left(4) == "RIFF" && magic.mid(8, 4) == "WAVE") {
        if (const auto seconds = wavSeconds(file, fileSize))
            return *seconds > 0;
    }
    // A format the library does not read itself (an import): its size is all there is to go by.
    return fileSize > kHeaderOnlyBytes;
}

} // namespace kestrelink::AudioFileContent
