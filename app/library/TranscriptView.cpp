#include "app/library/TranscriptView.h"

#include "app/library/LibraryControls.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextObjectInterface>
#include <QtMath>

#include <algorithm>
#include <utility>

namespace kestrelink {

namespace {

constexpr int kButtonObject = QTextFormat::UserObject + 1;
constexpr int kPassageProperty = QTextFormat::UserProperty + 1;
constexpr int kTimestampProperty = QTextFormat::UserProperty + 2;
constexpr int kSymbolSize = 11;
constexpr int kSymbolGap = 4;
// Between a passage's button and its text.
constexpr int kButtonSpacing = 8;
constexpr int kLineSpacing = 5;

QFont buttonFont() { return panelFont(11, QFont::Medium); }

QString passageLink(qsizetype index) { return QStringLiteral("passage:%1").arg(index); }

} // namespace

// Draws the play-from buttons inside the transcript's document: the symbol and the marker's
// time, white on the passage playing now, secondary otherwise, dimmed without audio.
class PlayFromButtons : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit PlayFromButtons(TranscriptView* view) : QObject(view), m_view(view) {}

    QSizeF intrinsicSize(QTextDocument*, int, const QTextFormat& format) override
    {
        const QFontMetricsF metrics(buttonFont());
        const QString timestamp = format.stringProperty(kTimestampProperty);
        return {kSymbolSize + kSymbolGap + metrics.horizontalAdvance(timestamp), metrics.height()};
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument*, int, const QTextFormat& format) override
    {
        const qsizetype index = format.intProperty(kPassageProperty);
        QColor color = m_view->isCurrent(index) ? QColor(Qt::white) : DarkAppearance::secondaryText();
        if (!m_view->isPlaybackEnabled())
            color.setAlphaF(color.alphaF() * 0.5f);
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap symbol = SymbolIcon::pixmap(QStringLiteral("play.circle"), kSymbolSize, color, ratio);
        painter->drawPixmap(QPointF(rect.left(), rect.center().y() - kSymbolSize / 2.0), symbol);
        painter->save();
        painter->setFont(buttonFont());
        painter->setPen(color);
        painter->drawText(rect.adjusted(kSymbolSize + kSymbolGap, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                          format.stringProperty(kTimestampProperty));
        painter->restore();
    }

private:
    TranscriptView* m_view;
};

TranscriptView::TranscriptView(QWidget* parent) : QTextBrowser(parent), m_buttons(new PlayFromButtons(this))
{
    setFrameShape(QFrame::NoFrame);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    // The play-from buttons are no Tab stops of their own (a long meeting has hundreds): the
    // arrows move between the passages, and Return plays from one.
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The focus ring lies round the text, outside what scrolls.
    const int ring = qCeil(FocusRing::width);
    setViewportMargins(ring, ring, ring, ring);
    FocusRing::showOn(*this, 8);
    // Opaque in the main area's colour: a repaint of a passage then paints nothing beneath it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, mainAreaColor());
    setPalette(palette);
    viewport()->setAutoFillBackground(true);
    OverlayScrollbars::apply(this);
    setAccessibleName(QStringLiteral("Transcript"));
    setAccessibleDescription(QStringLiteral("Up and Down move between passages; Return plays from a passage's time."));
    connect(this, &QTextBrowser::anchorClicked, this, &TranscriptView::anchorActivated);
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::setTranscript(const QString& transcript, const QUuid& source)
{
    const bool sameSource = !m_layout.isEmpty() && source == m_source;
    if (sameSource && transcript == m_transcript)
        return;
    const std::optional<Place> place = sameSource && !source.isNull() ? std::optional(currentPlace()) : std::nullopt;
    m_source = source;
    m_transcript = transcript;
    m_passages = TranscriptPassageList(TranscriptPassage::parse(transcript));
    m_current = m_passages.currentAt(m_position);
    if (!place || m_keyboardPassage >= m_passages.size())
        m_keyboardPassage = -1;
    rebuild();
    if (place)
        restorePlace(*place);
    else
        verticalScrollBar()->setValue(0);
}

TranscriptView::Place TranscriptView::currentPlace() const
{
    Place place;
    const QTextCursor cursor = textCursor();
    place.anchor = cursor.anchor();
    place.position = cursor.position();
    place.selected = cursor.selectedText();
    const int scroll = verticalScrollBar()->value();
    if (scroll > 0) {
        const QTextBlock top = cursorForPosition(QPoint(0, 0)).block();
        place.topBlock = top.blockNumber();
        place.offset = scroll - qRound(document()->documentLayout()->blockBoundingRect(top).top());
    }
    return place;
}

void TranscriptView::restorePlace(const Place& place)
{
    // Passages already shown come out as the same blocks and characters: the text before the
    // new part is the same. A selection is kept only where its text still is.
    const int end = document()->characterCount() - 1;
    if (place.anchor != place.position && std::max(place.anchor, place.position) <= end) {
        QTextCursor cursor(document());
        cursor.setPosition(place.anchor);
        cursor.setPosition(place.position, QTextCursor::KeepAnchor);
        if (cursor.selectedText() == place.selected)
            setTextCursor(cursor);
    }
    const QTextBlock top = document()->findBlockByNumber(place.topBlock);
    if (!top.isValid()) {
        verticalScrollBar()->setValue(0);
        return;
    }
    // Asking for the block's place lays the document out down to it, which sets the range.
    const int y = qRound(document()->documentLayout()->blockBoundingRect(top).top()) + place.offset;
    verticalScrollBar()->setValue(y);
}

void TranscriptView::rebuild()
{
    auto* document = new QTextDocument(this);
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    // A block's top margin counts only after another block and its bottom margin only before
    // one, so the first card's padding above and the last card's below are the document's own
    // margins; without them the cards at either end are cut flat at the view's edge.
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    frame.setTopMargin(edgeSpacing + passagePadding);
    frame.setBottomMargin(edgeSpacing + passagePadding);
    document->rootFrame()->setFrameFormat(frame);
    document->setDefaultFont(panelFont(15));

    QTextCharFormat textFormat;
    textFormat.setFont(panelFont(15));
    QTextCharFormat buttonLine;
    buttonLine.setFont(buttonFont());

    m_layout.clear();
    m_layout.reserve(m_passages.size());
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    bool firstBlock = true;
    const auto startBlock = [&](int topMargin, const QTextCharFormat& format) {
        QTextBlockFormat block;
        block.setLeftMargin(passagePadding);
        block.setRightMargin(passagePadding);
        block.setTopMargin(topMargin);
        block.setLineHeight(kLineSpacing, QTextBlockFormat::LineDistanceHeight);
        if (firstBlock) {
            cursor.setBlockFormat(block);
            cursor.setBlockCharFormat(format);
            cursor.setCharFormat(format);
        } else {
            cursor.insertBlock(block, format);
        }
        firstBlock = false;
        return cursor.block().blockNumber();
    };
    for (qsizetype i = 0; i < m_passages.size(); ++i) {
        const TranscriptPassage& passage = m_passages.passages()[i];
        Layout layout;
        // Each passage is padded inside its card, and the cards are spaced apart.
        int top = i == 0 ? 0 : 2 * passagePadding + passageSpacing;
        if (passage.timestamp && passage.seconds) {
            layout.buttonBlock = layout.firstBlock = startBlock(top, buttonLine);
            QTextCharFormat button;
            button.setObjectType(kButtonObject);
            button.setProperty(kPassageProperty, int(i));
            button.setProperty(kTimestampProperty, *passage.timestamp);
            button.setAnchor(true);
            button.setAnchorHref(passageLink(i));
            button.setToolTip(QStringLiteral("Play from ") + *passage.timestamp);
            cursor.insertText(QString(QChar::ObjectReplacementCharacter), button);
            top = kButtonSpacing;
        }
        // The line breaks that end the text before the first marker add no empty lines.
        QString text = passage.text;
        while (passage.id < 0 && text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        if (!text.isEmpty() || layout.firstBlock < 0) {
            const QStringList lines = text.split(QLatin1Char('\n'));
            for (qsizetype line = 0; line < lines.size(); ++line) {
                const int number = startBlock(line == 0 ? top : 0, textFormat);
                if (layout.firstBlock < 0)
                    layout.firstBlock = number;
                cursor.insertText(lines[line], textFormat);
            }
        }
        layout.lastBlock = cursor.block().blockNumber();
        m_layout.append(layout);
    }
    cursor.endEditBlock();
    // The shaped text is kept once laid out (about 50 bytes a character), so that a position
    // tick repaints two passages without shaping them again: well under a millisecond.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    // Made only now: a layout present while the text goes in would follow every insertion.
    document->documentLayout()->registerHandler(kButtonObject, m_buttons);

    // The first document belongs to the editor, which drops it itself; the later ones are ours.
    QTextDocument* old = this->document();
    const bool ours = old && old->parent() == this;
    setDocument(document);
    if (ours)
        delete old;
}

void TranscriptView::setPlaybackEnabled(bool enabled)
{
    if (m_playbackEnabled == enabled)
        return;
    m_playbackEnabled = enabled;
    viewport()->update();
}

void TranscriptView::setPlaybackPosition(double seconds)
{
    m_position = seconds;
    QList<qsizetype> current = m_passages.currentAt(seconds);
    if (current == m_current)
        return;
    // Only the passages that started or stopped playing are drawn again.
    for (const qsizetype index : std::as_const(m_current)) {
        if (!current.contains(index))
            viewport()->update(passageRect(index));
    }
    for (const qsizetype index : std::as_const(current)) {
        if (!m_current.contains(index))
            viewport()->update(passageRect(index));
    }
    m_current = std::move(current);
}

QRectF TranscriptView::documentRect(qsizetype index) const
{
    if (index < 0 || index >= m_layout.size())
        return {};
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QRectF first = layout->blockBoundingRect(document()->findBlockByNumber(m_layout[index].firstBlock));
    const QRectF last = layout->blockBoundingRect(document()->findBlockByNumber(m_layout[index].lastBlock));
    if (first.isNull() || last.isNull())
        return {};
    return QRectF(0, first.top() - passagePadding, viewport()->width(),
                  last.bottom() - first.top() + 2 * passagePadding);
}

QRect TranscriptView::toViewport(const QRectF& rect) const
{
    return rect.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value()).toAlignedRect();
}

QRect TranscriptView::passageRect(qsizetype index) const
{
    return toViewport(documentRect(index));
}

QRect TranscriptView::playButtonRect(qsizetype index) const
{
    if (index < 0 || index >= m_layout.size() || m_layout[index].buttonBlock < 0)
        return {};
    const QTextBlock block = document()->findBlockByNumber(m_layout[index].buttonBlock);
    // Laid out first: where the button's line lies is known only then.
    document()->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return {};
    // The button is the line's first character, inside the passage's margin.
    const QTextLine line = layout->lineAt(0);
    const QPointF origin = layout->position() + QPointF(line.cursorToX(0), line.y());
    QTextCursor cursor(block);
    cursor.movePosition(QTextCursor::NextCharacter);
    const QSizeF size = m_buttons->intrinsicSize(document(), 0, cursor.charFormat());
    return toViewport(QRectF(origin, size));
}

void TranscriptView::paintEvent(QPaintEvent* event)
{
    paintPassages(event);
    if (!hasFocus() || m_keyboardPassage < 0)
        return;
    // Where Return plays from: the passage's time, or the whole passage when it has none.
    QPainter painter(viewport());
    const QRect time = playButtonRect(m_keyboardPassage);
    if (!time.isEmpty())
        FocusRing::paint(painter, QRectF(keyboardMark(time)), 5);
    else
        FocusRing::paint(painter, QRectF(passageRect(m_keyboardPassage)), 10);
}

void TranscriptView::paintPassages(QPaintEvent* event)
{
    if (!m_current.isEmpty()) {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        for (const qsizetype index : std::as_const(m_current)) {
            const QRect rect = passageRect(index);
            if (!rect.intersects(event->rect()))
                continue;
            QPainterPath card;
            card.addRoundedRect(rect, 10, 10);
            painter.fillPath(card, whiteAt(0.045));
        }
    }
    QTextBrowser::paintEvent(event);
}

QMimeData* TranscriptView::createMimeDataFromSelection() const
{
    // A play-from button copies as the time marker it stands for, so that copied passages read
    // like the stored transcript.
    const QTextCursor selection = textCursor();
    QString text;
    const int start = selection.selectionStart();
    const int end = selection.selectionEnd();
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        if (block.position() > start)
            text += QLatin1Char('\n');
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from >= to)
                continue;
            if (fragment.charFormat().objectType() == kButtonObject)
                text += QLatin1Char('[') + fragment.charFormat().stringProperty(kTimestampProperty) + QLatin1Char(']');
            else
                text += fragment.text().mid(from - fragment.position(), to - from);
        }
    }
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

void TranscriptView::anchorActivated(const QUrl& url)
{
    if (url.scheme() != QLatin1String("passage"))
        return;
    bool ok = false;
    const qsizetype index = url.path().toLongLong(&ok);
    if (ok)
        playFrom(index);
}

void TranscriptView::playFrom(qsizetype index)
{
    if (!m_playbackEnabled || index < 0 || index >= m_passages.size())
        return;
    if (const std::optional<double>& seconds = m_passages.passages()[index].seconds)
        Q_EMIT playFromRequested(*seconds);
}

void TranscriptView::keyPressEvent(QKeyEvent* event)
{
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (plain && m_passages.size() > 0) {
        switch (event->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down: {
            // From a passage scrolled out of view the keys start again at what shows.
            const bool shown = m_keyboardPassage >= 0 && passageRect(m_keyboardPassage).intersects(viewport()->rect());
            const qsizetype step = event->key() == Qt::Key_Down ? 1 : -1;
            const qsizetype next = shown ? std::clamp<qsizetype>(m_keyboardPassage + step, 0, m_passages.size() - 1)
                                         : passageInView();
            moveKeyboardTo(next);
            event->accept();
            return;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (m_keyboardPassage >= 0) {
                playFrom(m_keyboardPassage);
                event->accept();
                return;
            }
            break;
        default:
            break;
        }
    }
    QTextBrowser::keyPressEvent(event);
}

void TranscriptView::focusInEvent(QFocusEvent* event)
{
    QTextBrowser::focusInEvent(event);
    if (m_passages.size() == 0)
        return;
    const bool shown = m_keyboardPassage >= 0 && passageRect(m_keyboardPassage).intersects(viewport()->rect());
    // Reached from the keyboard, the reader starts at the passage in view; a click puts the
    // text cursor where it lands.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
        moveKeyboardTo(shown ? m_keyboardPassage : passageInView());
    else if (!shown)
        m_keyboardPassage = passageInView();
    updatePassage(m_keyboardPassage);
}

void TranscriptView::focusOutEvent(QFocusEvent* event)
{
    QTextBrowser::focusOutEvent(event);
    updatePassage(m_keyboardPassage);
}

qsizetype TranscriptView::passageInView() const
{
    const QRect shown = viewport()->rect();
    for (const qsizetype index : m_current) {
        if (shown.contains(passageRect(index).topLeft()))
            return index;
    }
    for (qsizetype index = 0; index < m_layout.size(); ++index) {
        if (passageRect(index).bottom() >= shown.top())
            return index;
    }
    return m_layout.isEmpty() ? -1 : 0;
}

void TranscriptView::moveKeyboardTo(qsizetype index)
{
    if (index < 0 || index >= m_layout.size())
        return;
    const qsizetype previous = std::exchange(m_keyboardPassage, index);
    updatePassage(previous);
    // The text cursor goes to the passage: Shift with the arrows selects from there, and
    // assistive tools read the passage from its start.
    setTextCursor(QTextCursor(document()->findBlockByNumber(m_layout[index].firstBlock)));
    // The whole passage comes into view, its top first when it is taller than the view.
    const QRect passage = passageRect(index);
    const int height = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    if (passage.top() < 0 || passage.height() > height)
        bar->setValue(bar->value() + passage.top());
    else if (passage.bottom() > height)
        bar->setValue(bar->value() + passage.bottom() - height + 1);
    updatePassage(index);
}

QRect TranscriptView::keyboardMark(const QRect& time)
{
    return time.adjusted(-5, -3, 5, 3);
}

void TranscriptView::updatePassage(qsizetype index)
{
    if (index < 0 || index >= m_layout.size())
        return;
    const QRect time = playButtonRect(index);
    viewport()->update(time.isEmpty() ? passageRect(index) : keyboardMark(time));
}

} // namespace kestrelink

#include "TranscriptView.moc"
