#include "app/notes/NotesTextEditor.h"

#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"

#include <QTextBlock>
#include <QTextCursor>

namespace kestrelink {

namespace {
constexpr int lineSpacing = 5;
}

NotesTextEditor::NotesTextEditor(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setFont(panelFont(15));
    document()->setDocumentMargin(0);
    viewport()->setAutoFillBackground(false);
    OverlayScrollbars::apply(this);
    setTabChangesFocus(false);
    document()->setUndoRedoEnabled(false);
    applyLineSpacing();
    document()->setUndoRedoEnabled(true);
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!m_showing)
            typed();
    });
}

void NotesTextEditor::applyLineSpacing()
{
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
}

void NotesTextEditor::showStoredText(const QString& text)
{
    if (toPlainText() == text)
        return;
    m_showing = true;
    const int position = textCursor().position();
    // A text from the store is no step the user can undo.
    document()->setUndoRedoEnabled(false);
    setPlainText(text);
    applyLineSpacing();
    document()->setUndoRedoEnabled(true);
    QTextCursor cursor = textCursor();
    cursor.setPosition(qMin(position, int(text.size())));
    setTextCursor(cursor);
    m_showing = false;
}

void NotesTextEditor::typed()
{
    if (!onTyped || onTyped(toPlainText()))
        return;
    if (storedText)
        showStoredText(storedText());
}

void NotesTextEditor::focusOutEvent(QFocusEvent* event)
{
    QTextEdit::focusOutEvent(event);
    if (onLeave)
        onLeave();
}

} // namespace kestrelink
