#pragma once

#include "core/notes/MarkdownNotesText.h"
#include "app/notes/FormattedNotesView.h"
#include "core/notes/StreamingNotesText.h"

#include <QEvent>
#include <QList>
#include <QTextBrowser>
#include <QTimer>
#include <QWidget>

#include <array>
#include <limits>
#include <memory>
#include <optional>

class QScrollArea;
class QTextDocument;

namespace kestrelink {

// One paragraph of a message with the spacing it had around it.
struct ChatTextBlock {
    std::shared_ptr<QTextDocument> text;
    qreal before = 0;
    qreal after = 0;
    // The lines of a code block, shown in one box.
    bool code = false;
};

// The height `document` takes laid out `width` wide, rounded up to a whole pixel.
qreal measuredTextHeight(const QTextDocument& document, qreal width);

// Read-only rich text that takes the width it is given and is as high as its text: one
// paragraph of a message, which selects and takes the keyboard focus for all its paragraphs.
// The view shows its part of the message's selection and the caret when it is in it. Links
// open in the desktop's browser or mail program, and only web and mail links do.
class ChatNativeText : public QTextBrowser {
    Q_OBJECT
public:
    explicit ChatNativeText(QWidget* parent = nullptr);

    // Around the text of a code block, between it and the edge of its box.
    static constexpr qreal codeBlockPadding = 8;

    // Shows the text as a code block, inset in a rounded box of `box`, or as plain paragraphs.
    void setCodeBlock(bool code, const QColor& box);
    bool isCodeBlock() const { return m_box.isValid(); }

    // Shows a copy of `value`; the same text again changes nothing.
    void setValue(const QTextDocument& value);
    // Shows `value` itself, which no one else changes.
    void setValue(std::shared_ptr<QTextDocument> value);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The positions of the text, from 0 to `length()`.
    int length() const;
    // The position nearest `point` in the view, above or below the text as well.
    int positionAt(QPoint point) const;
    // The caret's place at `position`, as high as its line, in the view.
    QRect caretRect(int position) const;
    // The part of the message's selection in this paragraph, in the colours of a selection in
    // a focused window or, unless `active`, of one in a window without the focus; an empty
    // range shows none.
    void showSelection(int start, int end, bool active);
    // The caret at `position`, or none at -1.
    void showCaret(int position);
    // The web or mail address of the link at `position`, where one starts, empty elsewhere.
    QString linkAt(QPoint point) const { return anchorAt(point); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Selection {
        int start = 0;
        int end = 0;
        bool active = false;
        friend bool operator==(const Selection&, const Selection&) = default;
    };

    std::shared_ptr<QTextDocument> m_value;
    Selection m_selection;
    int m_caret = -1;
    qreal m_margin = 0;
    QColor m_box;
    // A copy of the text laid out at the widths the layout asks about, and the heights it
    // found at the last few: a layout pass asks at more than one width (the size hints of the
    // rows around it, the scroll area trying widths a scroll bar narrower, then the width it
    // gives), and each pass asks every paragraph again.
    struct Measured {
        int width = -1;
        int height = 0;
    };
    mutable std::unique_ptr<QTextDocument> m_measure;
    mutable std::array<Measured, 16> m_measured;
    mutable std::size_t m_nextMeasured = 0;
};

// A message as a column of paragraphs, each in a text view of its own, the spacing between
// paragraphs kept as space between the views. Markdown renders in the compact style, in the
// colours of the widget's palette. The message places its views itself, with no layout:
// showing a new view in a layout would lay out every visible layout around it there and then,
// the whole chat on each paragraph a growing answer adds.
// The message is one text to the user: it takes the focus for its views, and a
// selection runs across its paragraphs, made by dragging over them (the enclosing scroll area
// scrolls when the pointer leaves it), by Shift with the arrow keys, Home and End, or by
// Ctrl+A; Ctrl+C copies it as plain text. Tab goes through its links, Return opens the one
// reached. It takes the focus when clicked; the caret shows while it has it.
class ChatMessageText : public QWidget {
    Q_OBJECT
public:
    ChatMessageText(const QString& text, bool markdown, QWidget* parent = nullptr);

    // Shows `text` in place, as an answer grows: the views of paragraphs that read and look
    // as before are kept, only the changed ones get new text, and views are added or removed
    // at the end. Making a paragraph's view takes about a millisecond: when a call has made
    // views for `newViewsBudgetNs`, the rest follow in later turns of the event loop, so that
    // a burst of paragraphs never holds it for longer than a frame.
    void setText(const QString& text);
    static constexpr qint64 newViewsBudgetNs = 2'000'000;
    // Some paragraphs of the text still wait for their views.
    bool isCatchingUp() const { return m_catchUp.isActive(); }

    // The paragraphs of styled text, one per line of its plain string; empty lines make none.
    // Each keeps its spacing as `before` and `after` and has none left inside.
    static QList<ChatTextBlock> paragraphBlocks(const QTextDocument& styled);
    // The whole of `styled`, one paragraph or a code block's lines, as one view's text: the
    // spacing above its first line and below its last becomes the space around the view.
    static ChatTextBlock paragraphBlock(std::shared_ptr<QTextDocument> styled, bool code);

    QString text() const { return m_text; }
    QList<ChatNativeText*> paragraphViews() const;

    // The selected part of the message as plain text: paragraphs one to a line, list items with
    // their markers, a code block's lines as they are.
    QString selectedText() const;
    bool hasSelectedText() const { return m_anchor != m_caret; }
    void selectAll();
    // Puts the selected text on the clipboard.
    void copy() const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

Q_SIGNALS:
    // Paragraphs that waited for their views were shown, in a later turn than the text.
    void caughtUp();

public:

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // A place in the text: a paragraph and a position in it.
    struct Spot {
        qsizetype paragraph = 0;
        int position = 0;
        friend auto operator<=>(const Spot&, const Spot&) = default;
    };
    // What a key does to the caret.
    enum class Step { previousChar, nextChar, previousWord, nextWord, previousLine, nextLine, startOfLine, endOfLine,
                      startOfText, endOfText };
    // A link of the text, from its first position to the one after its last.
    struct Link {
        Spot start;
        Spot end;
        QString address;
    };

    // One paragraph's view with the space above and below it.
    struct Paragraph {
        NotesText text;
        int before = 0;
        ChatNativeText* view = nullptr;
        int after = 0;
    };

    void rebuild();
    void clear();
    // With `budgeted`, views are added until the budget is spent and the rest later.
    void showParagraphs(const QList<NotesText>& paragraphs, bool budgeted);
    void append(const ChatTextBlock& block, NotesText text);
    // The views one under the other at the message's width, from the paragraph `from` on;
    // height it is given beyond its text's stays below the text.
    void placeViews(qsizetype from = 0);
    // The same, leaving the views still waiting to be placed waiting.
    void setViewGeometries(qsizetype from);
    // After the paragraphs from `from` on changed: the message's height may have, too.
    void paragraphsChanged(qsizetype from = 0);
    void placePending();

    // The selection, from `m_anchor` to `m_caret`, and the caret shown in the views, within
    // the text they show now.
    void showSelection();
    // Moves the caret to `to`, and the anchor with it unless `extend`.
    void setCaret(Spot to, bool extend);
    Spot stepped(Step step) const;
    Spot spotAt(QPoint point) const;
    QRect caretRect() const;
    // The selection starts and ends in paragraphs the text still has.
    void keepSelectionInText();
    int paragraphLength(qsizetype paragraph) const;
    // Mouse events on the message or its views, at `point` in the message: whether they were
    // taken, or go on to the view (a click on a link).
    bool mouse(QEvent::Type type, const QMouseEvent& event, QPoint point);
    void dragTo(QPoint global);
    void scrollWhileDragging();
    // The scroll area the message is shown in, if any.
    QScrollArea* scrollArea() const;
    void scrollToCaret();
    void reveal();
    QList<Link> links() const;
    bool focusLink(bool next);
    // Makes the selection what a middle click pastes.
    void offerSelection() const;
    void showContextMenu(QPoint global, const QString& link);
    bool takesKey(const QKeyEvent& event) const;

    QString m_text;
    bool m_markdown = false;
    // Parses only what a growing answer can still change.
    StreamingNotesText m_styled{true};
    // The colours the paragraphs were rendered in.
    NotesTextColors m_colors;
    QList<Paragraph> m_paragraphs;
    // The paragraphs of the whole text, while some of them have no view yet.
    QList<NotesText> m_latest;
    QTimer m_catchUp;
    // The first paragraph whose view waits for the message's new height to be placed.
    qsizetype m_placeFrom = std::numeric_limits<qsizetype>::max();
    QTimer m_placeLater;

    Spot m_anchor;
    Spot m_caret;
    // The selection is a link reached with Tab, opened with Return.
    QString m_focusedLink;
    // Where the caret goes up and down from, across lines of other lengths.
    std::optional<int> m_caretX;
    bool m_caretOn = false;
    QTimer m_blink;
    // A press of the left button, and whether the pointer has moved far enough since to select.
    std::optional<QPoint> m_pressedAt;
    bool m_dragging = false;
    QPoint m_dragGlobal;
    QTimer m_dragScroll;
};

} // namespace kestrelink
