#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kestrelink {

// Enumerations that are stored and exchanged by a string raw value specialise this with
//   static constexpr std::array<std::pair<E, const char*>, N> cases;
// listing every case once, in declaration order. The generic helpers below then give the
// raw value, the exact (case-sensitive) construction from a raw value, the list of all
// cases and the JSON form (a single JSON string).
template <typename E>
struct RawValueCases;

template <typename E>
QString rawValue(E value)
{
    for (const auto& [candidate, raw] : RawValueCases<E>::cases) {
        if (candidate == value)
            return QString::fromUtf8(raw);
    }
    return {};
}

template <typename E>
std::optional<E> fromRawValue(const QString& raw)
{
    for (const auto& [candidate, text] : RawValueCases<E>::cases) {
        if (raw == QString::fromUtf8(text))
            return candidate;
    }
    return std::nullopt;
}

template <typename E>
QList<E> allCases()
{
    QList<E> result;
    result.reserve(qsizetype(RawValueCases<E>::cases.size()));
    for (const auto& entry : RawValueCases<E>::cases)
        result.append(entry.first);
    return result;
}

template <typename E>
QJsonValue rawValueToJson(E value)
{
    return QJsonValue(rawValue(value));
}

// Anything but a string holding one of the raw values fails.
template <typename E>
std::optional<E> rawValueFromJson(const QJsonValue& json)
{
    if (!json.isString())
        return std::nullopt;
    return fromRawValue<E>(json.toString());
}

} // namespace kestrelink
