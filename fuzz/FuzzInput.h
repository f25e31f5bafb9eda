#pragma once

#include "core/net/HttpResponseHead.h"

#include <QByteArrayView>
#include <QJsonDocument>
#include <QString>

#include <cstdint>
#include <optional>

namespace kestrelink::fuzz {

// An HTTP answer spelled as text, so that seeds stay readable: the status code on the first
// line, then header lines ("Name: value") up to an empty line, then the body. A first line
// that is no number gives status 0.
HttpResponse httpAnswer(QByteArrayView input);

// A hash that is the same in every run, so that choices made from an input replay exactly.
std::uint64_t stableHash(QByteArrayView input);

// A small generator of reproducible choices (SplitMix64).
class Choices {
public:
    explicit Choices(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t next();
    // A number in [low, high].
    qsizetype between(qsizetype low, qsizetype high);

private:
    std::uint64_t m_state;
};

// The JSON document `text` holds, or none; a byte order mark in a string is kept, as the
// program's readers keep it.
std::optional<QJsonDocument> jsonDocument(const QByteArray& text);

} // namespace kestrelink::fuzz
