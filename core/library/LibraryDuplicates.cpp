#include "core/library/LibraryDuplicates.h"

#include "core/common/AtomicFile.h"
#include "core/common/JsonText.h"
#include "core/common/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>

#include <simdjson.h>

namespace kestrelink::LibraryDuplicates {

namespace {

QString pathNumbered(const QString& directory, int number)
{
    return QDir(directory).filePath(number == 1 ? fileName : QStringLiteral("library.duplicates-%1.json").arg(number));
}

// Valid JSON text without the white space between its parts: the form in which the index
// writer writes back an entry of a file read as someone left it.
std::optional<QByteArray> compacted(QByteArrayView text)
{
    QByteArray compact(text.size(), Qt::Uninitialized);
    size_t size = 0;
    if (simdjson::minify(text.data(), size_t(text.size()), compact.data(), size) != simdjson::SUCCESS)
        return std::nullopt;
    compact.resize(qsizetype(size));
    return compact;
}

// The compact texts of the elements of the JSON list `text`; none when it is not one.
std::optional<QList<QByteArray>> listElements(const QByteArray& text)
{
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (parser.parse(text.constData(), size_t(text.size())).get(document) != simdjson::SUCCESS || !document.is_array())
        return std::nullopt;
    const std::optional<QByteArray> list = compacted(text);
    if (!list || list->size() < 2)
        return std::nullopt;
    // Valid and compact: a comma outside strings and at the list's own depth ends an element.
    QList<QByteArray> elements;
    qsizetype depth = 0;
    qsizetype start = 1;
    bool inString = false;
    const qsizetype end = list->size() - 1;
    for (qsizetype i = 1; i < end; ++i) {
        const char c = list->at(i);
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            elements.append(list->sliced(start, i - start));
            start = i + 1;
        }
    }
    if (end > start)
        elements.append(list->sliced(start, end - start));
    return elements;
}

struct Target {
    QString path;
    QList<QByteArray> kept;
};

// The first of the duplicates files that is a list of entries or does not exist yet; the
// others are left as they are.
Target targetIn(const QString& directory)
{
    for (int number = 1;; ++number) {
        const QString path = pathNumbered(directory, number);
        const QFileInfo info(path);
        if (!info.exists() && !info.isSymLink())
            return {path, {}};
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            if (file.error() == QFileDevice::NoError) {
                if (auto elements = listElements(text))
                    return {path, std::move(*elements)};
            }
        }
        qCWarning(Logger::app()) << "Library duplicates file is not a list of entries, left as it is path=" << path;
    }
}

std::expected<QByteArray, QString> copyText(const LibraryIndexOutline::Entry& entry, const LibraryIndexFile& file)
{
    if (entry.decoded) {
        auto object = entry.decoded->toJson();
        if (!object)
            return std::unexpected(object.error());
        for (auto member = entry.unknownKeys.constBegin(); member != entry.unknownKeys.constEnd(); ++member)
            object->insert(member.key(), member.value());
        return compactJsonText(QJsonDocument(*object));
    }
    const auto text = file.read(entry.offset, entry.size);
    if (!text)
        return std::unexpected(text.error());
    auto compact = compacted(*text);
    if (!compact)
        return std::unexpected(QStringLiteral("The file \"%1\" changed since the entry was found in it.").arg(file.path()));
    return std::move(*compact);
}

} // namespace

std::expected<QString, QString> keep(const QString& directory, const LibraryIndexOutline& outline,
                                     const LibraryIndexFile& file, const QList<qsizetype>& positions)
{
    Target target = targetIn(directory);
    QSet<QByteArray> known(target.kept.cbegin(), target.kept.cend());
    const qsizetype before = target.kept.size();
    for (const qsizetype at : positions) {
        auto text = copyText(outline.entries[at], file);
        if (!text)
            return std::unexpected(text.error());
        if (!known.contains(*text)) {
            known.insert(*text);
            target.kept.append(std::move(*text));
        }
    }
    // The ranges are the entries' only in the version they were found in.
    if (!file.isUnchanged())
        return std::unexpected(QStringLiteral("The file \"%1\" changed since the entries were found in it.").arg(file.path()));
    const auto keptIn = [&] {
        if (target.path != pathNumbered(directory, 1))
            qCWarning(Logger::app()) << "Library duplicates kept in" << target.path << "beside" << pathNumbered(directory, 1);
        return target.path;
    };
    if (target.kept.size() == before && QFileInfo::exists(target.path))
        return keptIn();

    // One entry a line, joined by the writer rather than in memory.
    static const QByteArray open = QByteArrayLiteral("[\n");
    static const QByteArray separator = QByteArrayLiteral(",\n");
    static const QByteArray close = QByteArrayLiteral("\n]\n");
    QList<QByteArray> pieces;
    pieces.reserve(target.kept.size() * 2 + 1);
    pieces.append(open);
    for (qsizetype i = 0; i < target.kept.size(); ++i) {
        if (i > 0)
            pieces.append(separator);
        pieces.append(target.kept[i]);
    }
    pieces.append(target.kept.isEmpty() ? QByteArrayLiteral("]\n") : close);
    if (const auto written = AtomicFile::write(target.path, pieces); !written)
        return std::unexpected(written.error());
    return keptIn();
}

} // namespace kestrelink::LibraryDuplicates
