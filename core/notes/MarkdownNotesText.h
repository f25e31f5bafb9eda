#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

// How a paragraph of notes text is set, in device-independent pixels.
struct NotesParagraphStyle {
    double lineSpacing = 0;
    double spacingBefore = 0;
    double spacingAfter = 0;
    double firstLineIndent = 0;
    double headIndent = 0;
    // One left-aligned tab stop, at the head indent inside lists, so that a list marker hangs
    // and the text after its tab lines up with the wrapped lines.
    std::optional<double> tabStop;
    // How deep in lists the paragraph sits (0 outside any), and whether the innermost list is
    // numbered: what a copy as rich text makes list items of.
    int listDepth = 0;
    bool ordered = false;

    friend bool operator==(const NotesParagraphStyle&, const NotesParagraphStyle&) = default;
};

struct NotesFont {
    int size = 16;
    bool semibold = false;
    bool monospaced = false;
    // Strong emphasis and emphasis on top of the font above; a semibold heading or a code font
    // keeps its size.
    bool bold = false;
    bool italic = false;

    friend bool operator==(const NotesFont&, const NotesFont&) = default;
};

enum class NotesTextColor { label, secondaryLabel };

// A piece of styled notes text. `link` is only ever an openable target (see NotesLink.h). The
// line feed between two paragraphs carries no attributes;
// every other piece carries all of them.
struct NotesTextPiece {
    QString text;
    bool attributed = true;
    NotesFont font;
    NotesTextColor color = NotesTextColor::label;
    // None only for the text of a document the parser could not read.
    std::optional<NotesParagraphStyle> paragraph;
    bool strikethrough = false;
    QString link;
    // Inline code and code blocks sit on a faint background.
    bool codeBackground = false;
    // Text of a code block: its lines show together, as one block.
    bool codeBlock = false;
    // The "•\t" or "1.\t" that leads a list item.
    bool listMarker = false;

    friend bool operator==(const NotesTextPiece&, const NotesTextPiece&) = default;
};

// Markdown written by the AI (meeting notes, chat answers) as styled text: one "\n"-separated
// line per paragraph (headings, list items and code lines too), list items led by "•\t" or
// their number and ".\t", line breaks inside a paragraph as U+2028. `compact` is the smaller
// setting of the chat.
struct NotesText {
    QList<NotesTextPiece> pieces;

    QString string() const;
    // The text as it goes to the clipboard: line breaks inside a paragraph as line feeds.
    QString clipboardString() const;
    // One text per non-empty line of `string()`, in order: the paragraphs as the chat shows
    // them one view each; but the lines of one code block stay together in one text, with the
    // line feeds and empty lines between them. Each starts with the piece that carries its
    // paragraph style. Lines end where a text document starts a new block (see
    // `endsParagraph`).
    QList<NotesText> paragraphs() const;
    static bool endsParagraph(QChar c);

    friend bool operator==(const NotesText&, const NotesText&) = default;
};

NotesText markdownNotesText(const QString& markdown, bool compact);

} // namespace kestrelink
