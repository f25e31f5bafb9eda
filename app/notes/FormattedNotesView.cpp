#include "app/notes/FormattedNotesView.h"

#include "app/ui/PanelFonts.h"
#include "core/notes/MarkdownNotesText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QUrl>

#include <algorithm>

namespace kestrelink {

namespace {

QColor withAlpha(QColor color, double factor)
{
    color.setAlphaF(float(color.alphaF() * factor));
    return color;
}

QTextBlockFormat blockFormat(const NotesParagraphStyle& style)
{
    QTextBlockFormat format;
    format.setLineHeight(style.lineSpacing, QTextBlockFormat::LineDistanceHeight);
    format.setTopMargin(style.spacingBefore);
    format.setBottomMargin(style.spacingAfter);
    // Qt indents the first line relative to the others: a hanging marker is a negative indent.
    format.setLeftMargin(style.headIndent);
    format.setTextIndent(style.firstLineIndent - style.headIndent);
    // Qt measures tab positions from where the first line starts.
    if (style.tabStop)
        format.setTabPositions({QTextOption::Tab(*style.tabStop - style.firstLineIndent, QTextOption::LeftTab)});
    return format;
}

QFont fontOf(const NotesFont& style)
{
    QFont font = panelFont(style.size, style.semibold ? QFont::DemiBold : QFont::Normal, style.monospaced);
    if (style.bold)
        font.setWeight(QFont::Bold);
    if (style.italic)
        font.setItalic(true);
    return font;
}

QTextCharFormat charFormat(const NotesTextPiece& piece, const NotesTextColors& colors)
{
    QTextCharFormat format;
    format.setFont(fontOf(piece.font), QTextCharFormat::FontPropertiesAll);
    format.setForeground(piece.color == NotesTextColor::secondaryLabel ? colors.secondaryLabel : colors.label);
    // A code block's view draws one box behind all its lines (see `isCodeBlock`).
    if (piece.codeBackground && !piece.codeBlock)
        format.setBackground(colors.quaternaryLabel);
    if (piece.strikethrough)
        format.setFontStrikeOut(true);
    if (!piece.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(piece.link);
        // The text may name one address and point at another: the target shows on hover.
        format.setToolTip(piece.link);
        // As text views draw links: underlined in the link colour.
        format.setForeground(colors.link);
        format.setFontUnderline(true);
    }
    return format;
}

// Whether a link's text already tells its address: the address itself, as typed (a bare
// "www." address, which the link completes with "http://", an e-mail address without
// "mailto:", letters the address carries encoded).
bool readsAsAddress(const QString& shown, const QString& href)
{
    const QString text = shown.trimmed();
    const QUrl url(href);
    // Where the address proper starts, after "mailto:" or "https://".
    const qsizetype start = url.scheme().size() + (url.scheme() == QLatin1String("mailto") ? 1 : 3);
    for (const QString& address : {href, url.toString(QUrl::FullyDecoded)}) {
        if (text == address || text == address.mid(start))
            return true;
    }
    return false;
}

} // namespace

NotesTextColors NotesTextColors::from(const QPalette& palette)
{
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    return {text, withAlpha(text, 0.55), withAlpha(text, 0.3), withAlpha(text, 0.1),
            palette.color(QPalette::Active, QPalette::Link)};
}

namespace FormattedNotesView {

std::unique_ptr<QTextDocument> markdownAttributedString(const QString& markdown, bool compact,
                                                        const NotesTextColors& colors)
{
    return styledDocument(markdownNotesText(markdown, compact), colors);
}

namespace {

// Inserts a code block's text line by line: its lines follow one another without the spacing
// of a paragraph between them, which comes before the first and after the last only.
void insertCodeText(QTextCursor& cursor, const QString& text, const QTextCharFormat& format)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            QTextBlockFormat above = cursor.blockFormat();
            const qreal after = above.bottomMargin();
            above.setBottomMargin(0);
            cursor.setBlockFormat(above);
            QTextBlockFormat below = above;
            below.setTopMargin(0);
            below.setBottomMargin(after);
            cursor.insertBlock(below, format);
        }
        cursor.insertText(lines[i], format);
    }
}

// Builds the document of `text`; `copy` makes the rich text a copy pastes: list items in lists
// (their markers left to the list), code blocks preformatted.
std::unique_ptr<QTextDocument> buildDocument(const NotesText& text, const NotesTextColors& colors, bool copy)
{
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->setDefaultFont(panelFont(16));
    QTextCursor cursor(document.get());
    bool blockStarts = true;
    // The lists a copy is inside, outermost first.
    QList<QTextList*> lists;
    for (const NotesTextPiece& piece : text.pieces) {
        if (!piece.attributed) {
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
            blockStarts = true;
            continue;
        }
        const QTextCharFormat format = charFormat(piece, colors);
        if (blockStarts) {
            if (piece.paragraph) {
                QTextBlockFormat block = blockFormat(*piece.paragraph);
                if (copy) {
                    // The list's own indent replaces the hanging marker's.
                    block.setLeftMargin(0);
                    block.setTextIndent(0);
                    block.clearProperty(QTextFormat::TabPositions);
                    // Written out as a bare "line-height", which web pages read as a multiple.
                    block.clearProperty(QTextFormat::LineHeight);
                    block.clearProperty(QTextFormat::LineHeightType);
                    block.setNonBreakableLines(piece.codeBlock);
                }
                cursor.setBlockFormat(block);
            }
            cursor.setBlockCharFormat(format);
            blockStarts = false;
            if (copy) {
                const int depth = piece.paragraph ? piece.paragraph->listDepth : 0;
                lists.resize(std::min<qsizetype>(lists.size(), depth));
                if (piece.listMarker) {
                    const QTextListFormat::Style style =
                        piece.paragraph->ordered ? QTextListFormat::ListDecimal : QTextListFormat::ListDisc;
                    // An item of the list it continues, or of a list that starts with it.
                    if (lists.size() == depth && lists.last()->format().style() == style) {
                        lists.last()->add(cursor.block());
                    } else {
                        lists.resize(std::min<qsizetype>(lists.size(), depth - 1));
                        QTextListFormat list;
                        list.setStyle(style);
                        list.setIndent(depth);
                        lists.append(cursor.createList(list));
                    }
                    continue;
                }
            }
        }
        if (copy && piece.listMarker)
            continue;
        if (piece.codeBlock && copy)
            // One block, so that it pastes as one preformatted block: Qt writes a block per
            // paragraph, and a line separator inside one as a line break.
            cursor.insertText(QString(piece.text).replace(QLatin1Char('\n'), QChar(QChar::LineSeparator)), format);
        else if (piece.codeBlock)
            insertCodeText(cursor, piece.text, format);
        else
            cursor.insertText(piece.text, format);
    }
    return document;
}

} // namespace

std::unique_ptr<QTextDocument> styledDocument(const NotesText& text, const NotesTextColors& colors)
{
    return buildDocument(text, colors, false);
}

std::unique_ptr<QTextDocument> copyDocument(const QString& markdown, const NotesTextColors& colors)
{
    return buildDocument(markdownNotesText(markdown, false), colors, true);
}

bool isCodeBlock(const NotesText& paragraph)
{
    return std::any_of(paragraph.pieces.cbegin(), paragraph.pieces.cend(),
                       [](const NotesTextPiece& piece) { return piece.codeBlock; });
}

QString clipboardString(const QTextDocument& document)
{
    return plainString(document).replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
}

QString clipboardStringWithAddresses(const QTextDocument& document)
{
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            text += QLatin1Char('\n');
        QString href;
        QString shown;
        const auto endLink = [&] {
            if (href.isEmpty())
                return;
            if (!readsAsAddress(shown, href))
                text += QStringLiteral(" <") + href + QLatin1Char('>');
            href.clear();
            shown.clear();
        };
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            const QString link = format.isAnchor() ? format.anchorHref() : QString();
            if (link != href)
                endLink();
            href = link;
            if (!href.isEmpty())
                shown += fragment.text();
            text += fragment.text();
        }
        endLink();
    }
    return text.replace(QChar(QChar::LineSeparator), QLatin1Char('\n'));
}

QString plainString(const QTextDocument& document)
{
    QString text;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (block != document.begin())
            text += QLatin1Char('\n');
        text += block.text();
    }
    return text;
}

} // namespace FormattedNotesView

} // namespace kestrelink
