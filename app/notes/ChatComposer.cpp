/*
 * Keeps a text field as high as its wrapped text. An edit or a new width calls updateGeometry(),
 * the layout asks sizeHint() again, and heightForText() measures the text at the viewport's width.
 * Edits leave through draftEdited, and keyPressEvent() tells sending from typing.
 */
#include "app/notes/ChatComposer.h"

#include "app/notes/ChatMessageText.h"
#include "app/ui/PanelFonts.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QTextDocument>

#include <cmath>

namespace kestrelink {

namespace {

constexpr int smallestHeight = 24;
constexpr int verticalInset = 2;

} // namespace

ChatComposer::ChatComposer(QWidget* parent) : QPlainTextEdit(parent)
{
    setFrameShape(QFrame::NoFrame);
    setFont(panelFont(14));
    document()->setDefaultFont(font());
    document()->setDocumentMargin(0);
    setViewportMargins(0, verticalInset, 0, verticalInset);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setTabChangesFocus(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Message"));
    // With a fixed vertical policy the hinted height is the one the layout gives.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        updateGeometry();
        Q_EMIT draftEdited(toPlainText());
    });
}

void ChatComposer::setDraft(const QString& draft)
{
    // setPlainText() emits draftEdited, so stopping here lets a holder hand back the draft it just
    // received.
    if (toPlainText() == draft)
        return;
    setPlainText(draft);
    moveCursor(QTextCursor::End);
}

int ChatComposer::heightForText(int width) const
{
    const qreal line = QFontMetricsF(font()).lineSpacing();
    // A line spacing of 18.4 gives 19 * 6 + 4 = 118 at most.
    const int maximum = int(std::ceil(line)) * 6 + 2 * verticalInset;
    // The field's own document counts its height in lines, not pixels, so a plain QTextDocument is
    // measured instead.
    QTextDocument measured;
    measured.setDefaultFont(font());
    measured.setPlainText(toPlainText());
    const int content = int(measuredTextHeight(measured, width)) + 2 * verticalInset;
    return std::min(std::max(content, smallestHeight), maximum);
}

QSize ChatComposer::sizeHint() const
{
    const int width = viewport()->width() > 0 ? viewport()->width() : 300;
    return {width, heightForText(width)};
}

QSize ChatComposer::minimumSizeHint() const { return {40, smallestHeight}; }

void ChatComposer::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || m_composing) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    // Only Shift is looked at: Enter with Ctrl or Alt sends as well.
    if (event->modifiers() & Qt::ShiftModifier)
        insertPlainText(QStringLiteral("\n"));
    else
        Q_EMIT sendRequested();
}

void ChatComposer::inputMethodEvent(QInputMethodEvent* event)
{
    // An event without preedit text ends the composing, and the next Enter is handled here again.
    m_composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
}

void ChatComposer::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    // The text wraps anew at another width, and with it the field's height changes.
    if (viewport()->width() != m_lastWidth) {
        // Remembering the width keeps a change of height alone from asking for another layout.
        m_lastWidth = viewport()->width();
        updateGeometry();
    }
}

} // namespace kestrelink
