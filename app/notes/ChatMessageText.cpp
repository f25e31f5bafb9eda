#include "app/notes/ChatMessageText.h"

#include "app/notes/FormattedNotesView.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace kestrelink {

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
    setTextInteractionFlags(Qt::TextBrowserInteraction);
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
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl& url) {
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto"))
            QDesktopServices::openUrl(url);
    });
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
}

void ChatNativeText::setValue(std::shared_ptr<QTextDocument> value)
{
    value->setDocumentMargin(m_margin);
    // A text layout lets go of its shaped glyphs after each layout and each drawing, and
    // shapes the text again for the next: the whole visible chat at every frame that scrolls
    // it. The paragraph's text no longer changes, so its glyphs are kept.
    for (QTextBlock block = value->begin(); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
    // The view lets go of the document it shows first: only then may that document go.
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
        return;
    }
    m_catchUp.stop();
    m_latest.clear();
    QTextDocument plain;
    plain.setPlainText(m_text);
    for (const ChatTextBlock& block : paragraphBlocks(plain))
        append(block, NotesText());
    paragraphsChanged();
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
    ChatNativeText* view = paragraph.view;
    m_paragraphs.append(std::move(paragraph));
    // In its place under the paragraphs before it, which is outside the message as long as the
    // message has not grown: a view shown where others are drawn would have them drawn again.
    if (width() > 0)
        setViewGeometries(m_paragraphs.size() - 1);
    view->show();
}

} // namespace kestrelink
