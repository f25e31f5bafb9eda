#include "app/notes/FormattedNotesView.h"

#include "app/ui/PanelFonts.h"
#include "core/notes/MarkdownNotesText.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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
    if (piece.codeBackground)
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

std::unique_ptr<QTextDocument> styledDocument(const NotesText& text, const NotesTextColors& colors)
{
    auto document = std::make_unique<QTextDocument>();
    document->setDocumentMargin(0);
    document->setDefaultFont(panelFont(16));
    QTextCursor cursor(document.get());
    bool blockStarts = true;
    for (const NotesTextPiece& piece : text.pieces) {
        if (!piece.attributed) {
            cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
            blockStarts = true;
            continue;
        }
        const QTextCharFormat format = charFormat(piece, colors);
        if (blockStarts) {
            if (piece.paragraph)
                cursor.setBlockFormat(blockFormat(*piece.paragraph));
            cursor.setBlockCharFormat(format);
            blockStarts = false;
        }
        cursor.insertText(piece.text, format);
    }
    return document;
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
            const QString address = href.startsWith(QLatin1String("mailto:")) ? href.mid(7) : href;
            if (shown.trimmed() != href && shown.trimmed() != address)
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
