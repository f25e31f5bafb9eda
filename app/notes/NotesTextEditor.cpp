#include "app/notes/NotesTextEditor.h"

#include "app/ui/FocusRing.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>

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
    // Tab indents the notes; Ctrl+Tab leaves them (keyPressEvent).
    setTabChangesFocus(false);
    FocusRing::showOnView(*this, 6);
    document()->setUndoRedoEnabled(false);
    applyLineSpacing();
    document()->setUndoRedoEnabled(true);
    connect(this, &QTextEdit::textChanged, this, [this] {
        if (!m_showing)
            typed();
    });
}

void NotesTextEditor::keyPressEvent(QKeyEvent* event)
{
    // As in the desktop's own text views, Ctrl+Tab and Ctrl+Shift+Tab move the focus on where
    // Tab is text: the keyboard is never held in the notes.
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && (event->modifiers() & Qt::ControlModifier)) {
        const bool back = event->key() == Qt::Key_Backtab || (event->modifiers() & Qt::ShiftModifier);
        QWidget::focusNextPrevChild(!back);
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void NotesTextEditor::applyLineSpacing()
{
    QTextBlockFormat format;
    format.setLineHeight(lineSpacing, QTextBlockFormat::LineDistanceHeight);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
}

QString NotesTextEditor::shownForm(const QString& text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case u'\r':
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
                ++i;
            shown.append(QLatin1Char('\n'));
            break;
        case QChar::LineSeparator:
        case QChar::ParagraphSeparator:
        case 0xfdd0: // a document's frame marks
        case 0xfdd1:
            shown.append(QLatin1Char('\n'));
            break;
        case QChar::Nbsp:
            shown.append(QLatin1Char(' '));
            break;
        default:
            shown.append(QChar(c));
            break;
        }
    }
    return shown;
}

QString NotesTextEditor::editorText() const
{
    return document()->toRawText().replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
}

void NotesTextEditor::showStoredText(const QString& text)
{
    const QString shown = editorText();
    if (text == m_stored && shown == m_shown)
        return;
    if (shownForm(text) == shownForm(shown)) {
        m_stored = text;
        m_shown = shown;
        return;
    }
    m_showing = true;
    const int position = textCursor().position();
    // A text from the store is no step the user can undo.
    document()->setUndoRedoEnabled(false);
    setPlainText(text);
    applyLineSpacing();
    document()->setUndoRedoEnabled(true);
    m_stored = text;
    m_shown = editorText();
    QTextCursor cursor = textCursor();
    cursor.setPosition(qMin(position, int(m_shown.size())));
    setTextCursor(cursor);
    m_showing = false;
}

void NotesTextEditor::typed()
{
    const QString shown = editorText();
    QString edited;
    // Each character shown stands for one of the stored text, or for a carriage return and
    // line feed together; what lies outside the changed stretch is kept as stored.
    QList<qsizetype> starts;
    starts.reserve(m_stored.size() + 1);
    for (qsizetype i = 0; i < m_stored.size(); ++i) {
        starts.append(i);
        if (m_stored[i] == QLatin1Char('\r') && i + 1 < m_stored.size() && m_stored[i + 1] == QLatin1Char('\n'))
            ++i;
    }
    starts.append(m_stored.size());
    if (starts.size() - 1 == m_shown.size() && shownForm(m_stored) == shownForm(m_shown)) {
        qsizetype prefix = 0;
        const qsizetype common = std::min(m_shown.size(), shown.size());
        while (prefix < common && m_shown[prefix] == shown[prefix])
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < common - prefix && m_shown[m_shown.size() - 1 - suffix] == shown[shown.size() - 1 - suffix])
            ++suffix;
        // A line break typed with Shift is a new line like any other.
        const QString typedText =
            shown.mid(prefix, shown.size() - suffix - prefix).replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
        edited = m_stored.left(starts[prefix]) + typedText + m_stored.mid(starts[m_shown.size() - suffix]);
    } else {
        edited = toPlainText();
    }
    if (!onTyped || onTyped(edited)) {
        m_stored = edited;
        m_shown = shown;
        return;
    }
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
