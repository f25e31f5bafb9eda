#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <memory>

class QTextDocument;

namespace kestrelink {

struct NotesText;

// The colours of notes text, taken from the palette of the window that shows it so that the
// text follows a light or dark panel.
struct NotesTextColors {
    QColor label;
    QColor secondaryLabel;
    QColor tertiaryLabel;
    // The faint fill behind code.
    QColor quaternaryLabel;
    QColor link;

    static NotesTextColors from(const QPalette& palette);

    friend bool operator==(const NotesTextColors&, const NotesTextColors&) = default;
};

// The one renderer of AI-written Markdown (meeting notes, chat answers).
namespace FormattedNotesView {

// The Markdown as a styled document: one block per paragraph with its spacing, indents and
// tab stop, character formats for fonts, colours, strikeout and links (only web and mail
// links, each with its target as tooltip). Its raw text holds one
// paragraph per block, led by "•\t" or "1.\t" inside lists, and keeps line breaks inside a
// paragraph as U+2028. `compact` is the chat's smaller setting.
std::unique_ptr<QTextDocument> markdownAttributedString(const QString& markdown, bool compact,
                                                        const NotesTextColors& colors);

// Styled text as a document, as above. A code block's lines have no background of their own
// and no spacing between them: its view draws one box behind them all.
std::unique_ptr<QTextDocument> styledDocument(const NotesText& text, const NotesTextColors& colors);
// The Markdown as rich text to paste elsewhere (regular size): list items are items of lists,
// with no marker in their text, and code blocks are preformatted.
std::unique_ptr<QTextDocument> copyDocument(const QString& markdown, const NotesTextColors& colors);
// Whether a paragraph (see `NotesText::paragraphs`) is a code block, shown in a box.
bool isCodeBlock(const NotesText& paragraph);

// The paragraphs of `document` joined by "\n", line breaks inside them kept as U+2028.
QString plainString(const QTextDocument& document);
// The same with every line break a line feed, as the clipboard takes plain text.
QString clipboardString(const QTextDocument& document);
// The same with each link's address after its text, in angle brackets, where the text does
// not already read as the address: pasted as plain text, the link still leads somewhere.
QString clipboardStringWithAddresses(const QTextDocument& document);

} // namespace FormattedNotesView

} // namespace kestrelink
