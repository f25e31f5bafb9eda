/*
 * Turns raw fuzz bytes into structured input: an HTTP answer, a JSON document, or a number that
 * can seed replayable choices. Malformed text is not an error for the answer reader, which fills
 * in what it can, while the JSON reader gives nothing. Choices advances its state on each draw, so
 * the order of calls decides what each one returns.
 */
#include "fuzz/FuzzInput.h"

#include "core/common/JsonText.h"

#include <QJsonParseError>

namespace kestrelink::fuzz {

HttpResponse httpAnswer(QByteArrayView input)
{
    HttpResponse response;
    qsizetype position = 0;
    bool first = true;
    while (position < input.size()) {
        qsizetype end = input.indexOf('\n', position);
        if (end < 0)
            end = input.size();
        QByteArrayView line = input.sliced(position, end - position);
        // Without a final newline this lands one past the end: "200" gives end 3 and position 4,
        // so the loop stops and the body stays empty.
        position = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (first) {
            first = false;
            bool ok = false;
            const int status = line.toInt(&ok);
            response.head.statusCode = ok ? status : 0;
            continue;
        }
        if (line.isEmpty())
            break;
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            response.head.headers.append({line.toByteArray(), QByteArray()});
        else
            response.head.headers.append({line.first(colon).toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    }
    if (position < input.size())
        response.body = input.sliced(position).toByteArray();
    return response;
}

std::uint64_t stableHash(QByteArrayView input)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : input) {
        hash ^= std::uint8_t(byte);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::uint64_t Choices::next()
{
    std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

qsizetype Choices::between(qsizetype low, qsizetype high)
{
    // Needs low <= high: 3 and 5 give a remainder of 0 to 2, but high == low - 1 would divide by
    // zero.
    return low + qsizetype(next() % std::uint64_t(high - low + 1));
}

std::optional<QJsonDocument> jsonDocument(const QByteArray& text)
{
    QJsonParseError error{};
    QJsonDocument document = parseJsonText(text, &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return document;
}

} // namespace kestrelink::fuzz
