#pragma once

#include <QString>

#include <optional>

namespace kestrelink {

// The text around a selection that goes with it to the assistant.
class TextSelectionContext {
public:
    // Marks a location that names no position.
    static constexpr qsizetype notFound = -1;

    // The part of `text` from `radius` UTF-16 units before the selection (given by `location`
    // and `length` in UTF-16 units) to `radius` units after it, widened so that no character
    // (surrogate pair, combining sequence, emoji cluster) is cut at either edge. Absent when
    // the selection does not lie inside the text.
    static std::optional<QString> window(const QString& text, qsizetype location,
                                         qsizetype length, qsizetype radius);
};

} // namespace kestrelink
