#include "app/notes/ChatMessageText.h"

#include "app/notes/FormattedNotesView.h"

#include <QDesktopServices>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QVBoxLayout>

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
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Fixed);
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

void ChatNativeText::setValue(std::shared_ptr<QTextDocument> value)
{
    value->setDocumentMargin(0);
    m_value = std::move(value);
    setDocument(m_value.get());
    m_measure.reset();
    m_measuredWidth = -1;
    updateGeometry();
}

int ChatNativeText::heightForWidth(int width) const
{
    if (width <= 0)
        return sizeHint().height();
    if (width != m_measuredWidth) {
        if (!m_measure)
            m_measure.reset(document()->clone());
        m_measure->setDocumentMargin(0);
        m_measure->setTextWidth(width);
        m_measuredWidth = width;
        m_measuredHeight = int(std::ceil(m_measure->size().height())) + 2;
    }
    return m_measuredHeight;
}

QSize ChatNativeText::sizeHint() const
{
    const int width = this->width() > 0 ? this->width() : 320;
    return {width, heightForWidth(width)};
}

QSize ChatNativeText::minimumSizeHint() const { return {0, 0}; }

void ChatNativeText::resizeEvent(QResizeEvent* event)
{
    QTextBrowser::resizeEvent(event);
    // The view never scrolls: the text is always as high as the view.
    verticalScrollBar()->setValue(0);
}

ChatMessageText::ChatMessageText(const QString& text, bool markdown, QWidget* parent)
    : QWidget(parent), m_text(text), m_markdown(markdown)
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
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

QList<ChatNativeText*> ChatMessageText::paragraphViews() const
{
    return findChildren<ChatNativeText*>(Qt::FindDirectChildrenOnly);
}

void ChatMessageText::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        rebuild();
}

void ChatMessageText::rebuild()
{
    while (QLayoutItem* item = m_column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    std::unique_ptr<QTextDocument> styled;
    if (m_markdown) {
        styled = FormattedNotesView::markdownAttributedString(m_text, true, NotesTextColors::from(palette()));
    } else {
        styled = std::make_unique<QTextDocument>();
        styled->setPlainText(m_text);
    }
    for (const ChatTextBlock& block : paragraphBlocks(*styled)) {
        if (block.before > 0)
            m_column->addSpacing(int(std::lround(block.before)));
        auto* view = new ChatNativeText(this);
        view->setValue(block.text);
        m_column->addWidget(view);
        if (block.after > 0)
            m_column->addSpacing(int(std::lround(block.after)));
    }
}

} // namespace kestrelink
