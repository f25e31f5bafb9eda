#pragma once

#include "platform/frontapp/RunningApplication.h"

#include <QString>

#include <memory>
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

    // The focused object of one application, looked up once; every read goes to that object.
    class FocusedElement {
    public:
        virtual ~FocusedElement() = default;
        // The selected text: absent when it cannot be read, empty when nothing is selected.
        // Where the focused object gives no answer, what the application highlights may
        // stand in for it (see the backend).
        virtual std::optional<QString> selectedText() = 0;
        // The same, from the focused object alone: never a highlight the application keeps
        // elsewhere, which may be an old one the user no longer sees.
        virtual std::optional<QString> selectedTextOfFocusedObject() = 0;
        // The focused text field; absent when there is no readable focused text field.
        virtual std::optional<FocusedText> focusedText() = 0;
    };

    virtual ~AccessibilityReader() = default;

    // True when the selection can be copied and answers pasted: keys can be synthesized into
    // other applications. Reading through the accessibility interface needs no trust of its own.
    virtual bool isTrusted() = 0;

    // Looks up the application's focused object; never null. A lookup that finds nothing (or
    // runs out of time) gives an element whose reads are absent or come from elsewhere.
    virtual std::unique_ptr<FocusedElement> focusedElement(const RunningApplication& application) = 0;

    // One lookup and one read.
    std::optional<QString> selectedText(const RunningApplication& application)
    {
        return focusedElement(application)->selectedText();
    }
    std::optional<FocusedText> focusedText(const RunningApplication& application)
    {
        return focusedElement(application)->focusedText();
    }
};

} // namespace kestrelink::platform
