#pragma once

#include <QString>

#include <optional>

namespace kestrelink {

// The text a keyboard sends for rephrasing, and how many characters before the cursor it
// deletes before inserting the result (none when the text is a selection).
struct RephraseTarget {
    QString text;
    int deleteCount = 0;
    bool hasSelection = false;

    friend bool operator==(const RephraseTarget&, const RephraseTarget&) = default;
};

namespace KeyboardTextTargeting {

// The characters that end a sentence.
bool isSentenceBoundary(const QString& character);

// A selection that is not blank, as it stands; otherwise the last sentence before the cursor
// with its own closing punctuation, whose deletion also takes the blanks after it. Counts are
// in user-perceived characters (a carriage return with its line feed is one). None when there
// is nothing but blanks.
std::optional<RephraseTarget> target(const std::optional<QString>& textBeforeCursor,
                                     const std::optional<QString>& selectedText);

} // namespace KeyboardTextTargeting

} // namespace kestrelink
