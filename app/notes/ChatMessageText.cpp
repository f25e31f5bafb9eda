#include "app/notes/ChatMessageText.h"

#include "app/notes/FormattedNotesView.h"

#include "app/ui/DarkAppearance.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kestrelink {

namespace {

void openLink(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
        QDesktopServices::openUrl(url);
}

} // namespace

qreal measuredTextHeight(const QTextDocument& document, qreal width)
{
    std::unique_ptr<QTextDocument> fresh(document.clone());
    fresh->setDocumentMargin(0);
    fresh->setTextWidth(width);
    return std::ceil(fresh->size().height());
}

ChatNativeText::ChatNativeText(QWidget* parent) : QTextBrowser(parent)
{
    setFrameShape(QFrame::NoFrame);
    setReadOnly(true);
    // The message selects and takes the keyboard for all its paragraphs: the view only opens
    // a link clicked.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setCursor(Qt::IBeamCursor);
    setOpenLinks(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setViewportMargins(0, 0, 0, 0);
    document()->setDocumentMargin(0);
    // No background of its own: the text sits on whatever holds it.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // A paragraph that grows keeps what it drew: a resize marks only the new part to be
    // drawn, so the list around a growing answer can move what is drawn instead of drawing it
    // again. New text is drawn whole all the same.
    setAttribute(Qt::WA_StaticContents);
    viewport()->setAttribute(Qt::WA_StaticContents);
    // Its height is the height for the width it is given, and nothing else: a fixed height
    // would make its hinted height (at whatever width was asked last) the least the column
    // around it needs, and the list would grow by what narrower widths would take.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(this, &QTextBrowser::anchorClicked, this, &openLink);
}

void ChatNativeText::setValue(const QTextDocument& value)
{
    if (document()->toRawText() == value.toRawText() && document()->toHtml() == value.toHtml())
        return;
    setValue(std::shared_ptr<QTextDocument>(value.clone()));
}

void ChatNativeText::setCodeBlock(bool code, const QColor& box)
{
    const qreal margin = code ? codeBlockPadding : 0;
    m_box = code ? box : QColor();
    if (margin == m_margin)
        return update();
    m_margin = margin;
    if (m_value)
        m_value->setDocumentMargin(m_margin);
    m_measure.reset();
    m_measured.fill(Measured{});
    updateGeometry();
}

void ChatNativeText::paintEvent(QPaintEvent* event)
{
    if (m_box.isValid()) {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_box);
        painter.drawRoundedRect(QRectF(viewport()->rect()), 6, 6);
    }
    QTextBrowser::paintEvent(event);
    if (m_caret >= 0) {
        QPainter painter(viewport());
        const QRect caret = caretRect(m_caret);
        painter.fillRect(QRect(caret.left(), caret.top(), std::max(1, cursorWidth()), caret.height()),
                         palette().color(QPalette::Text));
    }
}

int ChatNativeText::length() const { return std::max(0, document()->characterCount() - 1); }

int ChatNativeText::positionAt(QPoint point) const
{
    const QRect area = viewport()->rect();
    if (area.isEmpty())
        return 0;
    point.setX(std::clamp(point.x(), area.left(), area.right()));
    point.setY(std::clamp(point.y(), area.top(), area.bottom()));
    return std::clamp(cursorForPosition(point).position(), 0, length());
}

QRect ChatNativeText::caretRect(int position) const
{
    QTextCursor cursor(document());
    cursor.setPosition(std::clamp(position, 0, length()));
    return cursorRect(cursor);
}

void ChatNativeText::showSelection(int start, int end, bool active)
{
    const Selection next = start == end ? Selection{} : Selection{start, end, active};
    if (next == m_selection)
        return;
    m_selection = next;
    if (next == Selection{}) {
        setExtraSelections({});
        return;
    }
    QTextEdit::ExtraSelection selection;
    selection.cursor = QTextCursor(document());
    selection.cursor.setPosition(std::clamp(start, 0, length()));
    selection.cursor.setPosition(std::clamp(end, 0, length()), QTextCursor::KeepAnchor);
    const QPalette::ColorGroup group = active ? QPalette::Active : QPalette::Inactive;
    selection.format.setBackground(palette().brush(group, QPalette::Highlight));
    selection.format.setForeground(palette().brush(group, QPalette::HighlightedText));
    setExtraSelections({selection});
}

void ChatNativeText::showCaret(int position)
{
    if (position == m_caret)
        return;
    // Marked a pixel wider on each side: the caret sits on the edge of a glyph.
    if (m_caret >= 0)
        viewport()->update(caretRect(m_caret).adjusted(-2, 0, 2, 0));
    m_caret = position;
    if (m_caret >= 0)
        viewport()->update(caretRect(m_caret).adjusted(-2, 0, 2, 0));
}

void ChatNativeText::setValue(std::shared_ptr<QTextDocument> value)
{
    value->setDocumentMargin(m_margin);
    // A text layout lets go of its shaped glyphs after each layout and each drawing, and
    // shapes the text again for the next: the whole visible chat at every frame that scrolls
    // it. The paragraph's text no longer changes, so its glyphs are kept.
    for (QTextBlock block = value->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    // The view lets go of the document it shows first: only then may that document go. The
    // selection and the caret were in the old text; the message shows them in the new.
    if (m_selection != Selection{})
        setExtraSelections({});
    m_selection = Selection{};
    m_caret = -1;
    setDocument(value.get());
    m_value = std::move(value);
    m_measure.reset();
    m_measured.fill(Measured{});
    updateGeometry();
}

int ChatNativeText::heightForWidth(int width) const
{
    if (width <= 0)
        return sizeHint().height();
    for (const Measured& measured : m_measured) {
        if (measured.width == width)
            return measured.height;
    }
    Measured& measured = m_measured[m_nextMeasured++ % m_measured.size()];
    // At the width it is shown, the view's own text is laid out already, or is about to be.
    if (qFuzzyCompare(document()->textWidth(), qreal(width))) {
        measured = {width, int(std::ceil(document()->size().height())) + 2};
        return measured.height;
    }
    if (!m_measure)
        m_measure.reset(document()->clone());
    m_measure->setDocumentMargin(m_margin);
    m_measure->setTextWidth(width);
    measured = {width, int(std::ceil(m_measure->size().height())) + 2};
    return measured.height;
}

QSize ChatNativeText::sizeHint() const
{
    // At the width the layout last asked about: a view's own width lags behind while the
    // layout places it, and every other width is one more layout of its text.
    // Once placed, at the width it has.
    const std::size_t last = (m_nextMeasured + m_measured.size() - 1) % m_measured.size();
    const int placed = testAttribute(Qt::WA_WState_Visible) && this->width() > 0 ? this->width() : 0;
    const int width = placed > 0                   ? placed
                      : m_measured[last].width > 0 ? m_measured[last].width
                      : this->width() > 0          ? this->width()
                                                   : 320;
    return {width, heightForWidth(width)};
}

QSize ChatNativeText::minimumSizeHint() const { return {0, 0}; }

void ChatNativeText::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    // A code block's box is drawn to the view's size.
    if (m_box.isValid())
        viewport()->update();
    // The view never scrolls: the text is always as high as the view.
    verticalScrollBar()->setValue(0);
}

ChatMessageText::ChatMessageText(const QString& text, bool markdown, QWidget* parent)
    : QWidget(parent), m_text(text), m_markdown(markdown)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // It draws nothing of its own: growing leaves its paragraphs' drawing as it was.
    setAttribute(Qt::WA_StaticContents);
    m_placeLater.setSingleShot(true);
    m_placeLater.setInterval(0);
    m_placeLater.setObjectName(QStringLiteral("chat paragraphs placed"));
    connect(&m_placeLater, &QTimer::timeout, this, &ChatMessageText::placePending);
    m_catchUp.setSingleShot(true);
    m_catchUp.setObjectName(QStringLiteral("chat paragraph catch-up"));
    m_catchUp.setInterval(0);
    connect(&m_catchUp, &QTimer::timeout, this, [this] {
        showParagraphs(m_latest, true);
        Q_EMIT caughtUp();
    });
    // Selectable with the mouse, and then with the keys, wherever it is shown; a holder that
    // lets it be reached with Tab draws its focus.
    setFocusPolicy(Qt::ClickFocus);
    m_blink.setObjectName(QStringLiteral("chat caret blink"));
    connect(&m_blink, &QTimer::timeout, this, [this] {
        m_caretOn = !m_caretOn;
        showSelection();
    });
    m_dragScroll.setObjectName(QStringLiteral("chat selection scroll"));
    m_dragScroll.setInterval(40);
    connect(&m_dragScroll, &QTimer::timeout, this, &ChatMessageText::scrollWhileDragging);
    rebuild();
}

QList<ChatTextBlock> ChatMessageText::paragraphBlocks(const QTextDocument& styled)
{
    QList<ChatTextBlock> blocks;
    for (QTextBlock block = styled.begin(); block.isValid(); block = block.next()) {
        if (block.length() <= 1)
            continue;
        QTextCursor selection(block);
        selection.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        auto paragraph = std::make_shared<QTextDocument>();
        paragraph->setDocumentMargin(0);
        paragraph->setDefaultFont(styled.defaultFont());
        QTextBlockFormat format = block.blockFormat();
        const ChatTextBlock spacing{nullptr, format.topMargin(), format.bottomMargin()};
        format.setTopMargin(0);
        format.setBottomMargin(0);
        QTextCursor cursor(paragraph.get());
        cursor.insertFragment(selection.selection());
        // A fragment brings the block format of a whole block along: set the changed one after.
        cursor.setBlockFormat(format);
        cursor.setBlockCharFormat(block.charFormat());
        blocks.append(ChatTextBlock{std::move(paragraph), spacing.before, spacing.after});
    }
    return blocks;
}

ChatTextBlock ChatMessageText::paragraphBlock(std::shared_ptr<QTextDocument> styled, bool code)
{
    styled->setDocumentMargin(0);
    ChatTextBlock result{styled, 0, 0, code};
    const QTextBlock first = styled->firstBlock();
    const QTextBlock last = styled->lastBlock();
    if (!first.isValid())
        return result;
    result.before = first.blockFormat().topMargin();
    result.after = last.blockFormat().bottomMargin();
    QTextCursor cursor(styled.get());
    QTextBlockFormat format = first.blockFormat();
    format.setTopMargin(0);
    cursor.setBlockFormat(format);
    cursor.setPosition(last.position());
    format = last.blockFormat();
    format.setBottomMargin(0);
    cursor.setBlockFormat(format);
    return result;
}

QSize ChatMessageText::sizeHint() const
{
    // As wide as it was laid out. The paragraphs take any width and so hint none; the layouts
    // around would then ask how high the text is at the width of a caption, and lay out every
    // paragraph that changed that narrow, on each frame of a growing answer.
    if (width() > 0 && testAttribute(Qt::WA_WState_Visible))
        return {width(), heightForWidth(width())};
    // Before it is placed: as wide as its paragraphs would be.
    int hinted = 0;
    for (const Paragraph& paragraph : m_paragraphs)
        hinted = std::max(hinted, paragraph.view->sizeHint().width());
    return {hinted, heightForWidth(hinted)};
}

int ChatMessageText::heightForWidth(int width) const
{
    int height = 0;
    for (const Paragraph& paragraph : m_paragraphs)
        height += paragraph.before + paragraph.view->heightForWidth(width) + paragraph.after;
    return height;
}

void ChatMessageText::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeViews();
}

void ChatMessageText::placePending()
{
    // No layout gave the message its new height: its views take their places as they are.
    if (m_placeFrom == std::numeric_limits<qsizetype>::max())
        return;
    placeViews(m_placeFrom);
}

void ChatMessageText::placeViews(qsizetype from)
{
    m_placeLater.stop();
    from = std::min(from, m_placeFrom);
    m_placeFrom = std::numeric_limits<qsizetype>::max();
    setViewGeometries(from);
}

void ChatMessageText::setViewGeometries(qsizetype from)
{
    const int width = this->width();
    from = std::clamp<qsizetype>(from, 0, m_paragraphs.size());
    // The views above `from` stand where they stood.
    int top = 0;
    if (from > 0) {
        const Paragraph& above = m_paragraphs[from - 1];
        top = above.view->geometry().bottom() + 1 + above.after;
    }
    for (qsizetype i = from; i < m_paragraphs.size(); ++i) {
        const Paragraph& paragraph = m_paragraphs[i];
        top += paragraph.before;
        const QRect place(0, top, width, paragraph.view->heightForWidth(width));
        // Setting a widget's geometry, even the one it has, marks the window's opaque regions
        // to be worked out again at the next drawing.
        if (paragraph.view->geometry() != place)
            paragraph.view->setGeometry(place);
        top += place.height() + paragraph.after;
    }
}

void ChatMessageText::paragraphsChanged(qsizetype from)
{
    updateGeometry();
    // A message that grows is given its new height by the layout around it: its views are
    // placed then, once the list holding it has moved up what it drew. Placed now, a paragraph
    // growing into the space below it would mark drawn parts of the window as stale, and the
    // list would draw all it shows again instead of moving it.
    if (width() > 0 && isVisible() && heightForWidth(width()) != height()) {
        m_placeFrom = std::min(m_placeFrom, from);
        if (!m_placeLater.isActive())
            m_placeLater.start();
        return;
    }
    placeViews(from);
}

QList<ChatNativeText*> ChatMessageText::paragraphViews() const
{
    QList<ChatNativeText*> views;
    for (const Paragraph& paragraph : m_paragraphs)
        views.append(paragraph.view);
    return views;
}

void ChatMessageText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A move to another parent with the same colours keeps the laid-out paragraphs.
    if (event->type() == QEvent::PaletteChange && NotesTextColors::from(palette()) != m_colors)
        rebuild();
}

void ChatMessageText::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    if (!m_markdown) {
        rebuild();
        return;
    }
    showParagraphs(m_styled.update(m_text), true);
}

void ChatMessageText::clear()
{
    for (const Paragraph& paragraph : std::as_const(m_paragraphs))
        delete paragraph.view;
    m_paragraphs.clear();
}

void ChatMessageText::rebuild()
{
    clear();
    m_colors = NotesTextColors::from(palette());
    if (m_markdown) {
        showParagraphs(m_styled.update(m_text), false);
        showSelection();
        return;
    }
    m_catchUp.stop();
    m_latest.clear();
    QTextDocument plain;
    plain.setPlainText(m_text);
    for (const ChatTextBlock& block : paragraphBlocks(plain))
        append(block, NotesText());
    paragraphsChanged();
    showSelection();
}

void ChatMessageText::showParagraphs(const QList<NotesText>& paragraphs, bool budgeted)
{
    QElapsedTimer spent;
    spent.start();
    m_catchUp.stop();
    m_latest = paragraphs;
    const NotesTextColors colors = NotesTextColors::from(palette());
    m_colors = colors;
    // Each paragraph renders alone as it would inside the whole answer: one block (a code
    // block's lines), whose spacing becomes the space around its view.
    const auto blockOf = [&colors](const NotesText& paragraph) {
        return paragraphBlock(FormattedNotesView::styledDocument(paragraph, colors),
                              FormattedNotesView::isCodeBlock(paragraph));
    };
    qsizetype kept = 0;
    while (kept < m_paragraphs.size() && kept < paragraphs.size() && m_paragraphs[kept].text == paragraphs[kept])
        ++kept;
    bool added = false;
    for (qsizetype i = kept; i < paragraphs.size(); ++i) {
        const bool isNew = i >= m_paragraphs.size();
        // Only views still to be made wait: every paragraph shown so far is up to date.
        if (isNew && added && budgeted && spent.nsecsElapsed() > newViewsBudgetNs) {
            m_catchUp.start();
            break;
        }
        const ChatTextBlock block = blockOf(paragraphs[i]);
        if (isNew) {
            append(block, paragraphs[i]);
            added = true;
            continue;
        }
        Paragraph& paragraph = m_paragraphs[i];
        paragraph.text = paragraphs[i];
        paragraph.before = int(std::lround(block.before));
        paragraph.after = int(std::lround(block.after));
        paragraph.view->setCodeBlock(block.code, colors.quaternaryLabel);
        paragraph.view->setValue(block.text);
    }
    while (m_paragraphs.size() > paragraphs.size())
        delete m_paragraphs.takeLast().view;
    if (!m_catchUp.isActive())
        m_latest.clear();
    // Only the paragraphs from the first that changed move or change size.
    paragraphsChanged(kept);
    if (hasSelectedText() || m_caret != Spot{} || hasFocus())
        showSelection();
}

void ChatMessageText::append(const ChatTextBlock& block, NotesText text)
{
    Paragraph paragraph{std::move(text), int(std::lround(block.before)), new ChatNativeText(this),
                        int(std::lround(block.after))};
    // At the message's width before it takes its text: a view lays its text out at the width
    // it has, and again at each new width.
    if (width() > 0)
        paragraph.view->resize(width(), paragraph.view->height());
    paragraph.view->setCodeBlock(block.code, m_colors.quaternaryLabel);
    paragraph.view->setValue(block.text);
    paragraph.view->viewport()->installEventFilter(this);
    ChatNativeText* view = paragraph.view;
    m_paragraphs.append(std::move(paragraph));
    // In its place under the paragraphs before it, which is outside the message as long as the
    // message has not grown: a view shown where others are drawn would have them drawn again.
    if (width() > 0)
        setViewGeometries(m_paragraphs.size() - 1);
    view->show();
}

// ---- selection

int ChatMessageText::paragraphLength(qsizetype paragraph) const
{
    return paragraph >= 0 && paragraph < m_paragraphs.size() ? m_paragraphs[paragraph].view->length() : 0;
}

void ChatMessageText::keepSelectionInText()
{
    const auto kept = [this](Spot spot) {
        if (m_paragraphs.isEmpty())
            return Spot{};
        if (spot.paragraph >= m_paragraphs.size())
            return Spot{m_paragraphs.size() - 1, paragraphLength(m_paragraphs.size() - 1)};
        spot.position = std::clamp(spot.position, 0, paragraphLength(spot.paragraph));
        return spot;
    };
    m_anchor = kept(m_anchor);
    m_caret = kept(m_caret);
}

void ChatMessageText::showSelection()
{
    keepSelectionInText();
    const Spot start = std::min(m_anchor, m_caret);
    const Spot end = std::max(m_anchor, m_caret);
    const bool active = hasFocus();
    for (qsizetype i = 0; i < m_paragraphs.size(); ++i) {
        ChatNativeText* view = m_paragraphs[i].view;
        if (i < start.paragraph || i > end.paragraph) {
            view->showSelection(0, 0, active);
        } else {
            view->showSelection(i == start.paragraph ? start.position : 0,
                                i == end.paragraph ? end.position : view->length(), active);
        }
        view->showCaret(m_caretOn && hasFocus() && i == m_caret.paragraph ? m_caret.position : -1);
    }
}

void ChatMessageText::setCaret(Spot to, bool extend)
{
    m_caret = to;
    if (!extend)
        m_anchor = to;
    m_focusedLink.clear();
    // A caret that moves shows at once, and blinks from there.
    m_caretOn = true;
    if (m_blink.isActive())
        m_blink.start();
    showSelection();
}

QString ChatMessageText::selectedText() const
{
    const Spot start = std::min(m_anchor, m_caret);
    const Spot end = std::max(m_anchor, m_caret);
    QStringList lines;
    for (qsizetype i = start.paragraph; i <= end.paragraph && i < m_paragraphs.size(); ++i) {
        QTextCursor cursor(m_paragraphs[i].view->document());
        cursor.setPosition(i == start.paragraph ? start.position : 0);
        cursor.setPosition(i == end.paragraph ? end.position : paragraphLength(i), QTextCursor::KeepAnchor);
        lines.append(cursor.selection().toPlainText());
    }
    return start == end ? QString() : lines.join(QLatin1Char('\n'));
}

void ChatMessageText::selectAll()
{
    if (m_paragraphs.isEmpty())
        return;
    m_anchor = Spot{};
    setCaret(Spot{m_paragraphs.size() - 1, paragraphLength(m_paragraphs.size() - 1)}, true);
    offerSelection();
}

void ChatMessageText::copy() const
{
    if (hasSelectedText())
        QGuiApplication::clipboard()->setText(selectedText());
}

void ChatMessageText::offerSelection() const
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (hasSelectedText() && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

QRect ChatMessageText::caretRect() const
{
    if (m_paragraphs.isEmpty())
        return {0, 0, 1, height()};
    const ChatNativeText* view = m_paragraphs[m_caret.paragraph].view;
    return view->caretRect(m_caret.position).translated(view->pos());
}

QVariant ChatMessageText::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Where the focus is within the message: the scroll area around shows it there.
    if (query == Qt::ImCursorRectangle)
        return caretRect();
    return QWidget::inputMethodQuery(query);
}

ChatMessageText::Spot ChatMessageText::spotAt(QPoint point) const
{
    if (m_paragraphs.isEmpty())
        return {};
    // The paragraph at the point's height, or the nearest one above or below it.
    qsizetype nearest = 0;
    int distance = std::numeric_limits<int>::max();
    for (qsizetype i = 0; i < m_paragraphs.size(); ++i) {
        const QRect place = m_paragraphs[i].view->geometry();
        const int away = point.y() < place.top() ? place.top() - point.y()
                         : point.y() > place.bottom() ? point.y() - place.bottom()
                                                      : 0;
        if (away < distance) {
            nearest = i;
            distance = away;
        }
        if (away == 0 || place.top() > point.y())
            break;
    }
    const ChatNativeText* view = m_paragraphs[nearest].view;
    return {nearest, view->positionAt(point - view->pos())};
}

ChatMessageText::Spot ChatMessageText::stepped(Step step) const
{
    if (m_paragraphs.isEmpty())
        return {};
    const Spot at = m_caret;
    const ChatNativeText* view = m_paragraphs[at.paragraph].view;
    const qsizetype last = m_paragraphs.size() - 1;
    QTextCursor cursor(view->document());
    cursor.setPosition(at.position);
    const auto moved = [&](QTextCursor::MoveOperation operation) {
        return cursor.movePosition(operation) ? std::optional<Spot>(Spot{at.paragraph, cursor.position()}) : std::nullopt;
    };
    const Spot start{at.paragraph, 0};
    const Spot end{at.paragraph, view->length()};
    switch (step) {
    case Step::previousChar:
    case Step::previousWord:
        if (at.position > 0)
            return moved(step == Step::previousChar ? QTextCursor::PreviousCharacter : QTextCursor::PreviousWord).value_or(start);
        // The break between two paragraphs is one step, as it is between two lines of one.
        return at.paragraph > 0 ? Spot{at.paragraph - 1, paragraphLength(at.paragraph - 1)} : at;
    case Step::nextChar:
    case Step::nextWord:
        if (at.position < view->length())
            return moved(step == Step::nextChar ? QTextCursor::NextCharacter : QTextCursor::NextWord).value_or(end);
        return at.paragraph < last ? Spot{at.paragraph + 1, 0} : at;
    case Step::startOfLine:
        return moved(QTextCursor::StartOfLine).value_or(at);
    case Step::endOfLine:
        return moved(QTextCursor::EndOfLine).value_or(at);
    case Step::startOfText:
        return {};
    case Step::endOfText:
        return {last, paragraphLength(last)};
    case Step::previousLine:
    case Step::nextLine: {
        const bool down = step == Step::nextLine;
        const int x = m_caretX.value_or(view->caretRect(at.position).left());
        const QRect line = view->caretRect(at.position);
        // The line the text's own movement reaches, at the caret's place across.
        if (cursor.movePosition(down ? QTextCursor::Down : QTextCursor::Up)) {
            const QRect reached = view->caretRect(cursor.position());
            if (down ? reached.top() > line.top() : reached.top() < line.top())
                return {at.paragraph, view->positionAt(QPoint(x, reached.center().y()))};
        }
        // Past the paragraph's first or last line: the nearest line of the next one.
        const qsizetype next = at.paragraph + (down ? 1 : -1);
        if (next < 0)
            return {};
        if (next > last)
            return {last, paragraphLength(last)};
        const ChatNativeText* into = m_paragraphs[next].view;
        const QRect edge = into->caretRect(down ? 0 : into->length());
        return {next, into->positionAt(QPoint(x, edge.center().y()))};
    }
    }
    return at;
}

QScrollArea* ChatMessageText::scrollArea() const
{
    for (QWidget* level = parentWidget(); level; level = level->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(level); area && area->widget() && area->widget()->isAncestorOf(this))
            return area;
    }
    return nullptr;
}

void ChatMessageText::scrollToCaret()
{
    QScrollArea* area = scrollArea();
    if (!area)
        return;
    const QRect caret = caretRect();
    const QPoint middle = mapTo(area->widget(), caret.center());
    area->ensureVisible(middle.x(), middle.y(), 0, caret.height());
}

void ChatMessageText::reveal()
{
    QScrollArea* area = scrollArea();
    if (!area)
        return;
    constexpr int margin = 8;
    const int shown = area->viewport()->height();
    const QRect message(mapTo(area->widget(), QPoint()), size());
    // The whole message when it fits; else as much of it as fits from the caret on: down from
    // a caret in its first half, up from one in its second.
    QRect wanted = message.adjusted(0, -margin, 0, margin);
    if (wanted.height() > shown) {
        const QRect caret(mapTo(area->widget(), caretRect().topLeft()), caretRect().size());
        const bool fromTop = caret.center().y() - message.top() < message.height() / 2;
        wanted = QRect(message.left(), fromTop ? caret.top() - margin : caret.bottom() + margin - shown, message.width(), shown);
    }
    area->ensureVisible(wanted.center().x(), wanted.center().y(), 0, wanted.height() / 2);
}

QList<ChatMessageText::Link> ChatMessageText::links() const
{
    QList<Link> found;
    for (qsizetype i = 0; i < m_paragraphs.size(); ++i) {
        const QTextDocument* document = m_paragraphs[i].view->document();
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
                const QTextFragment fragment = it.fragment();
                const QTextCharFormat format = fragment.charFormat();
                if (!format.isAnchor() || format.anchorHref().isEmpty())
                    continue;
                const Spot start{i, fragment.position()};
                const Spot end{i, fragment.position() + fragment.length()};
                // A link in several styles is several fragments: one link all the same.
                if (!found.isEmpty() && found.last().end == start && found.last().address == format.anchorHref())
                    found.last().end = end;
                else
                    found.append(Link{start, end, format.anchorHref()});
            }
        }
    }
    return found;
}

bool ChatMessageText::focusLink(bool next)
{
    const QList<Link> all = links();
    const Spot from = next ? std::max(m_anchor, m_caret) : std::min(m_anchor, m_caret);
    const Link* chosen = nullptr;
    for (const Link& link : all) {
        if (next && link.start >= from) {
            chosen = &link;
            break;
        }
        if (!next && link.end <= from)
            chosen = &link;
    }
    if (!chosen)
        return false;
    m_anchor = chosen->start;
    setCaret(chosen->end, true);
    m_focusedLink = chosen->address;
    scrollToCaret();
    return true;
}

bool ChatMessageText::focusNextPrevChild(bool next)
{
    if (hasFocus() && focusLink(next))
        return true;
    // Leaving the last link leaves nothing selected behind.
    if (!m_focusedLink.isEmpty())
        setCaret(m_caret, false);
    return QWidget::focusNextPrevChild(next);
}

void ChatMessageText::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    // Coming in with Tab, the caret starts where Tab reads on from: the start, or the end
    // when coming back.
    if (!hasSelectedText() && reason == Qt::TabFocusReason)
        m_anchor = m_caret = Spot{};
    else if (!hasSelectedText() && reason == Qt::BacktabFocusReason && !m_paragraphs.isEmpty())
        m_anchor = m_caret = Spot{m_paragraphs.size() - 1, paragraphLength(m_paragraphs.size() - 1)};
    m_caretOn = true;
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0)
        m_blink.start(flash / 2);
    showSelection();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason
        || reason == Qt::OtherFocusReason)
        reveal();
}

void ChatMessageText::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    m_blink.stop();
    m_caretOn = false;
    showSelection();
}

bool ChatMessageText::takesKey(const QKeyEvent& event) const
{
    static constexpr QKeySequence::StandardKey keys[] = {
        QKeySequence::Copy, QKeySequence::SelectAll, QKeySequence::MoveToPreviousChar, QKeySequence::MoveToNextChar,
        QKeySequence::MoveToPreviousWord, QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousLine,
        QKeySequence::MoveToNextLine, QKeySequence::MoveToStartOfLine, QKeySequence::MoveToEndOfLine,
        QKeySequence::MoveToStartOfDocument, QKeySequence::MoveToEndOfDocument, QKeySequence::SelectPreviousChar,
        QKeySequence::SelectNextChar, QKeySequence::SelectPreviousWord, QKeySequence::SelectNextWord,
        QKeySequence::SelectPreviousLine, QKeySequence::SelectNextLine, QKeySequence::SelectStartOfLine,
        QKeySequence::SelectEndOfLine, QKeySequence::SelectStartOfDocument, QKeySequence::SelectEndOfDocument,
    };
    for (QKeySequence::StandardKey key : keys) {
        if (event.matches(key))
            return true;
    }
    return !m_focusedLink.isEmpty() && (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter);
}

bool ChatMessageText::event(QEvent* event)
{
    // The keys the message answers are its own while it has the focus, not a window's shortcuts.
    if (event->type() == QEvent::ShortcutOverride && takesKey(*static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void ChatMessageText::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy))
        return copy();
    if (event->matches(QKeySequence::SelectAll))
        return selectAll();
    if (!m_focusedLink.isEmpty() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
        return openLink(QUrl(m_focusedLink));
    struct Move {
        QKeySequence::StandardKey key;
        Step step;
        bool extend;
    };
    static constexpr Move moves[] = {
        {QKeySequence::MoveToPreviousChar, Step::previousChar, false},
        {QKeySequence::MoveToNextChar, Step::nextChar, false},
        {QKeySequence::MoveToPreviousWord, Step::previousWord, false},
        {QKeySequence::MoveToNextWord, Step::nextWord, false},
        {QKeySequence::MoveToPreviousLine, Step::previousLine, false},
        {QKeySequence::MoveToNextLine, Step::nextLine, false},
        {QKeySequence::MoveToStartOfLine, Step::startOfLine, false},
        {QKeySequence::MoveToEndOfLine, Step::endOfLine, false},
        {QKeySequence::MoveToStartOfDocument, Step::startOfText, false},
        {QKeySequence::MoveToEndOfDocument, Step::endOfText, false},
        {QKeySequence::SelectPreviousChar, Step::previousChar, true},
        {QKeySequence::SelectNextChar, Step::nextChar, true},
        {QKeySequence::SelectPreviousWord, Step::previousWord, true},
        {QKeySequence::SelectNextWord, Step::nextWord, true},
        {QKeySequence::SelectPreviousLine, Step::previousLine, true},
        {QKeySequence::SelectNextLine, Step::nextLine, true},
        {QKeySequence::SelectStartOfLine, Step::startOfLine, true},
        {QKeySequence::SelectEndOfLine, Step::endOfLine, true},
        {QKeySequence::SelectStartOfDocument, Step::startOfText, true},
        {QKeySequence::SelectEndOfDocument, Step::endOfText, true},
    };
    for (const Move& move : moves) {
        if (!event->matches(move.key))
            continue;
        const bool vertical = move.step == Step::previousLine || move.step == Step::nextLine;
        if (vertical && !m_caretX && !m_paragraphs.isEmpty())
            m_caretX = m_paragraphs[m_caret.paragraph].view->caretRect(m_caret.position).left();
        Spot to = stepped(move.step);
        // Without Shift, Left and Right first drop a selection at its start or end.
        if (!move.extend && hasSelectedText() && (move.step == Step::previousChar || move.step == Step::nextChar))
            to = move.step == Step::previousChar ? std::min(m_anchor, m_caret) : std::max(m_anchor, m_caret);
        const std::optional<int> x = vertical ? m_caretX : std::nullopt;
        setCaret(to, move.extend);
        m_caretX = x;
        scrollToCaret();
        if (move.extend)
            offerSelection();
        return;
    }
    // Page keys and the rest go to what holds the message: a scroll area scrolls.
    QWidget::keyPressEvent(event);
}

// ---- the mouse

bool ChatMessageText::eventFilter(QObject* watched, QEvent* event)
{
    auto* viewport = qobject_cast<QWidget*>(watched);
    if (!viewport || !isAncestorOf(viewport))
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        return this->mouse(event->type(), *mouse, viewport->mapTo(this, mouse->position().toPoint()));
    }
    case QEvent::ContextMenu: {
        const auto* menu = static_cast<QContextMenuEvent*>(event);
        auto* view = qobject_cast<ChatNativeText*>(viewport->parentWidget());
        showContextMenu(menu->globalPos(), view ? view->linkAt(menu->pos()) : QString());
        return true;
    }
    default:
        return false;
    }
}

// The space between paragraphs is the message's own: the mouse selects there as over them.
void ChatMessageText::mousePressEvent(QMouseEvent* event)
{
    mouse(event->type(), *event, event->position().toPoint());
    event->setAccepted(event->button() == Qt::LeftButton);
}

void ChatMessageText::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->setAccepted(mouse(event->type(), *event, event->position().toPoint()));
}

void ChatMessageText::mouseMoveEvent(QMouseEvent* event)
{
    event->setAccepted(mouse(event->type(), *event, event->position().toPoint()));
}

void ChatMessageText::mouseReleaseEvent(QMouseEvent* event)
{
    mouse(event->type(), *event, event->position().toPoint());
    event->setAccepted(event->button() == Qt::LeftButton);
}

void ChatMessageText::contextMenuEvent(QContextMenuEvent* event)
{
    // From the Menu key: at the caret.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : mapToGlobal(caretRect().bottomLeft());
    showContextMenu(at, QString());
}

bool ChatMessageText::mouse(QEvent::Type type, const QMouseEvent& event, QPoint point)
{
    switch (type) {
    case QEvent::MouseButtonPress:
        if (event.button() != Qt::LeftButton)
            return false;
        m_pressedAt = point;
        m_dragging = false;
        m_caretX.reset();
        setCaret(spotAt(point), event.modifiers() & Qt::ShiftModifier);
        // The view sees the press too: a click on a link opens it.
        return false;
    case QEvent::MouseButtonDblClick: {
        if (event.button() != Qt::LeftButton || m_paragraphs.isEmpty())
            return false;
        const Spot at = spotAt(point);
        QTextCursor word(m_paragraphs[at.paragraph].view->document());
        word.setPosition(at.position);
        word.select(QTextCursor::WordUnderCursor);
        m_anchor = {at.paragraph, word.anchor()};
        setCaret({at.paragraph, word.position()}, true);
        m_pressedAt = point;
        m_dragging = true;
        offerSelection();
        return true;
    }
    case QEvent::MouseMove:
        if (!m_pressedAt || !(event.buttons() & Qt::LeftButton))
            return false;
        if (!m_dragging && (point - *m_pressedAt).manhattanLength() < QApplication::startDragDistance())
            return true;
        m_dragging = true;
        dragTo(event.globalPosition().toPoint());
        return true;
    case QEvent::MouseButtonRelease: {
        if (event.button() != Qt::LeftButton || !m_pressedAt)
            return false;
        const bool dragged = m_dragging;
        m_pressedAt.reset();
        m_dragging = false;
        m_dragScroll.stop();
        if (hasSelectedText())
            offerSelection();
        // A drag that ends on a link selects; it does not open it.
        return dragged || hasSelectedText();
    }
    default:
        return false;
    }
}

void ChatMessageText::dragTo(QPoint global)
{
    m_dragGlobal = global;
    setCaret(spotAt(mapFromGlobal(global)), true);
    // Past the top or bottom of the scroll area the message is shown in, it scrolls on.
    if (QScrollArea* area = scrollArea()) {
        const int y = area->viewport()->mapFromGlobal(global).y();
        const bool outside = y < 0 || y >= area->viewport()->height();
        if (outside && !m_dragScroll.isActive())
            m_dragScroll.start();
        else if (!outside)
            m_dragScroll.stop();
    }
}

void ChatMessageText::scrollWhileDragging()
{
    QScrollArea* area = scrollArea();
    if (!area || !m_dragging)
        return m_dragScroll.stop();
    const int y = area->viewport()->mapFromGlobal(m_dragGlobal).y();
    const int beyond = y < 0 ? y : y >= area->viewport()->height() ? y - area->viewport()->height() + 1 : 0;
    if (beyond == 0)
        return m_dragScroll.stop();
    // Faster the farther the pointer is.
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(bar->value() + std::clamp(beyond / 2, -40, 40) + (beyond > 0 ? 2 : -2));
    setCaret(spotAt(mapFromGlobal(m_dragGlobal)), true);
}

void ChatMessageText::showContextMenu(QPoint global, const QString& link)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    DarkAppearance::apply(menu);
    QAction* copying = menu->addAction(QStringLiteral("Copy"), this, &ChatMessageText::copy);
    copying->setShortcut(QKeySequence::Copy);
    copying->setEnabled(hasSelectedText());
    if (!link.isEmpty())
        menu->addAction(QStringLiteral("Copy Link Location"), this, [link] { QGuiApplication::clipboard()->setText(link); });
    menu->addSeparator();
    QAction* all = menu->addAction(QStringLiteral("Select All"), this, &ChatMessageText::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(!m_paragraphs.isEmpty());
    menu->popup(global);
}

} // namespace kestrelink
