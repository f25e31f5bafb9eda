#pragma once

#include "platform/frontapp/RunningApplication.h"

#include <QString>

#include <optional>

namespace kestrelink::platform {

// Reads the text another application shows: what is selected, and the focused field around
// it. No read ever asks the user anything; a read that fails gives an absent value.
class AccessibilityReader {
public:
    // A selection inside a text, in UTF-16 code units of that text.
    struct TextRange {
        qsizetype location = 0;
        qsizetype length = 0;
        friend bool operator==(const TextRange&, const TextRange&) = default;
    };

    struct FocusedText {
        QString value;                          // the field's whole text, empty when none
        std::optional<TextRange> selectedRange; // absent when it could not be read
        QString selectedText;                   // empty when nothing is selected
    };

    virtual ~AccessibilityReader() = default;

    // True when other applications' text can be read and keys can be synthesized.
    virtual bool isTrusted() = 0;

    // The selected text of the application: absent when it cannot be read, empty when
    // nothing is selected.
    virtual std::optional<QString> selectedText(const RunningApplication& application) = 0;

    // The application's focused text field; absent when there is no readable focused object.
    virtual std::optional<FocusedText> focusedText(const RunningApplication& application) = 0;
};

} // namespace kestrelink::platform
