#include "core/notes/MarkdownRuns.h"

#include "core/notes/MarkdownWorkBound.h"

#include <md4c-html.h>
#include <md4c.h>

#include <QByteArray>

#include <algorithm>

namespace kestrelink {

namespace {

// A character reference as text. md4c's HTML renderer holds the full table of named
// references; rendering the reference alone gives "<p>…</p>\n" with the characters it stands
// for, HTML-escaped. A reference it does not know comes back as written.
QString decodeEntity(const MD_CHAR* text, MD_SIZE size)
{
    QByteArray html;
    const auto collect = [](const MD_CHAR* chunk, MD_SIZE length, void* into) {
        static_cast<QByteArray*>(into)->append(chunk, qsizetype(length));
    };
    if (md_html(text, size, collect, &html, 0, 0) != 0)
        return QString::fromUtf8(text, qsizetype(size));
    if (html.startsWith("<p>"))
        html.remove(0, 3);
    if (html.endsWith("</p>\n"))
        html.chop(5);
    // The escapes are undone in one pass, so "&amp;lt;" stays "&lt;".
    QByteArray plain;
    plain.reserve(html.size());
    for (qsizetype i = 0; i < html.size();) {
        static constexpr std::pair<const char*, char> escapes[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
        bool replaced = false;
        for (const auto& [escape, character] : escapes) {
            const qsizetype length = qsizetype(std::char_traits<char>::length(escape));
            if (html.mid(i, length) == escape) {
                plain.append(character);
                i += length;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            plain.append(html.at(i++));
    }
    return QString::fromUtf8(plain);
}

QString attributeText(const MD_ATTRIBUTE& attribute)
{
    QString text;
    if (!attribute.text)
        return text;
    for (int i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        const MD_OFFSET begin = attribute.substr_offsets[i];
        const MD_OFFSET end = attribute.substr_offsets[i + 1];
        const MD_CHAR* piece = attribute.text + begin;
        switch (attribute.substr_types[i]) {
        case MD_TEXT_ENTITY:
            text += decodeEntity(piece, end - begin);
            break;
        case MD_TEXT_NULLCHAR:
            text += QChar(QChar::ReplacementCharacter);
            break;
        default:
            text += QString::fromUtf8(piece, qsizetype(end - begin));
            break;
        }
    }
    return text;
}

class RunCollector {
public:
    QList<MarkdownRun> runs;

    int enterBlock(MD_BLOCKTYPE type, void* detail)
    {
        if (type == MD_BLOCK_DOC)
            return 0;
        closeSpans();
        MarkdownBlock block;
        block.identity = ++m_serial;
        switch (type) {
        case MD_BLOCK_QUOTE:
            block.kind = MarkdownBlock::Kind::blockQuote;
            break;
        case MD_BLOCK_UL:
            block.kind = MarkdownBlock::Kind::unorderedList;
            m_nextOrdinal.append(1);
            break;
        case MD_BLOCK_OL:
            block.kind = MarkdownBlock::Kind::orderedList;
            m_nextOrdinal.append(int(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start));
            break;
        case MD_BLOCK_LI:
            block.kind = MarkdownBlock::Kind::listItem;
            block.ordinal = m_nextOrdinal.isEmpty() ? 1 : m_nextOrdinal.last()++;
            break;
        case MD_BLOCK_HR:
            block.kind = MarkdownBlock::Kind::thematicBreak;
            break;
        case MD_BLOCK_H:
            block.kind = MarkdownBlock::Kind::heading;
            block.headingLevel = int(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            break;
        case MD_BLOCK_CODE:
            block.kind = MarkdownBlock::Kind::codeBlock;
            break;
        case MD_BLOCK_HTML:
            block.kind = MarkdownBlock::Kind::html;
            break;
        case MD_BLOCK_TABLE:
            block.kind = MarkdownBlock::Kind::table;
            break;
        case MD_BLOCK_THEAD:
            block.kind = MarkdownBlock::Kind::tableHead;
            break;
        case MD_BLOCK_TBODY:
            block.kind = MarkdownBlock::Kind::tableBody;
            break;
        case MD_BLOCK_TR:
            block.kind = MarkdownBlock::Kind::tableRow;
            break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD:
            block.kind = MarkdownBlock::Kind::tableCell;
            break;
        case MD_BLOCK_P:
        default:
            block.kind = MarkdownBlock::Kind::paragraph;
            break;
        }
        m_blocks.prepend(block);
        return 0;
    }

    int leaveBlock(MD_BLOCKTYPE type)
    {
        if (type == MD_BLOCK_DOC || m_blocks.isEmpty())
            return 0;
        const MarkdownBlock block = m_blocks.takeFirst();
        closeSpans();
        if (type == MD_BLOCK_UL || type == MD_BLOCK_OL) {
            if (!m_nextOrdinal.isEmpty())
                m_nextOrdinal.removeLast();
        }
        // The parser ends every code line with a line feed; the block's last one only
        // closes the block, so the line after it is the next paragraph, not an empty line.
        if (type == MD_BLOCK_CODE && !runs.isEmpty() && !runs.last().blocks.isEmpty()
            && runs.last().blocks.first().identity == block.identity && runs.last().text.endsWith(QLatin1Char('\n'))) {
            runs.last().text.chop(1);
            if (runs.last().text.isEmpty())
                runs.removeLast();
        }
        return 0;
    }

    int enterSpan(MD_SPANTYPE type, void* detail)
    {
        switch (type) {
        case MD_SPAN_EM:
            ++m_emphasis;
            break;
        case MD_SPAN_STRONG:
            ++m_strong;
            break;
        case MD_SPAN_CODE:
            ++m_code;
            break;
        case MD_SPAN_DEL:
            ++m_strikethrough;
            break;
        case MD_SPAN_A:
            m_links.append(attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href));
            break;
        default:
            break;
        }
        return 0;
    }

    int leaveSpan(MD_SPANTYPE type)
    {
        switch (type) {
        case MD_SPAN_EM:
            m_emphasis = std::max(0, m_emphasis - 1);
            break;
        case MD_SPAN_STRONG:
            m_strong = std::max(0, m_strong - 1);
            break;
        case MD_SPAN_CODE:
            m_code = std::max(0, m_code - 1);
            break;
        case MD_SPAN_DEL:
            m_strikethrough = std::max(0, m_strikethrough - 1);
            break;
        case MD_SPAN_A:
            if (!m_links.isEmpty())
                m_links.removeLast();
            break;
        default:
            break;
        }
        return 0;
    }

    int text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size)
    {
        MarkdownInline styles;
        styles.emphasis = m_emphasis > 0;
        styles.strong = m_strong > 0;
        styles.code = m_code > 0;
        styles.strikethrough = m_strikethrough > 0;
        QString piece;
        switch (type) {
        case MD_TEXT_BR:
            styles.lineBreak = true;
            piece = QStringLiteral("\n");
            break;
        case MD_TEXT_SOFTBR:
            styles.softBreak = true;
            piece = QStringLiteral("\n");
            break;
        case MD_TEXT_ENTITY:
            piece = decodeEntity(text, size);
            break;
        case MD_TEXT_NULLCHAR:
            piece = QChar(QChar::ReplacementCharacter);
            break;
        default:
            piece = QString::fromUtf8(text, qsizetype(size));
            // In code and HTML blocks the packaged parser reports each NUL twice: as the
            // replacement character, then as the first byte of the text after it. Only the
            // replacement is the reader's.
            piece.remove(QChar(0));
            if (piece.isEmpty())
                return 0;
            break;
        }
        const QString link = m_links.isEmpty() ? QString() : m_links.last();
        const bool isBreak = styles.softBreak || styles.lineBreak;
        if (!isBreak && !runs.isEmpty()) {
            MarkdownRun& last = runs.last();
            if (last.styles == styles && last.link == link && last.blocks == m_blocks) {
                last.text += piece;
                return 0;
            }
        }
        runs.append(MarkdownRun{piece, m_blocks, styles, link});
        return 0;
    }

private:
    // Inline styles and links never cross a block's edge, but the packaged parser does not
    // always pair them: it leaves some open (a bare address that ends a table cell is never
    // closed) and closes some it never opened (a strikethrough begun inside a link's target
    // and ended after the link). Either would run on over the paragraphs after it, so that a
    // text differs from the same text with other paragraphs before it.
    void closeSpans()
    {
        m_emphasis = m_strong = m_code = m_strikethrough = 0;
        m_links.clear();
    }

    QList<MarkdownBlock> m_blocks;
    // The number the next item of each open list gets, outermost first.
    QList<int> m_nextOrdinal;
    QStringList m_links;
    int m_serial = 0;
    int m_emphasis = 0;
    int m_strong = 0;
    int m_code = 0;
    int m_strikethrough = 0;
};

} // namespace

std::optional<QList<MarkdownRun>> markdownRuns(const QString& markdown)
{
    const QByteArray utf8 = markdown.toUtf8();
    if (!markdownWorkIsBounded(utf8))
        return std::nullopt;
    // The packaged parser reads a few bytes past the end of some texts (fixed upstream later):
    // zeros after the text keep those reads inside this buffer and change nothing it sees.
    static constexpr qsizetype readPastEnd = 64;
    QByteArray padded(utf8.size() + readPastEnd, '\0');
    std::copy(utf8.cbegin(), utf8.cend(), padded.begin());
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS;
    parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
        return static_cast<RunCollector*>(self)->enterBlock(type, detail);
    };
    parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
        return static_cast<RunCollector*>(self)->leaveBlock(type);
    };
    parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
        return static_cast<RunCollector*>(self)->enterSpan(type, detail);
    };
    parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
        return static_cast<RunCollector*>(self)->leaveSpan(type);
    };
    parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
        return static_cast<RunCollector*>(self)->text(type, text, size);
    };
    RunCollector collector;
    if (md_parse(padded.constData(), MD_SIZE(utf8.size()), &parser, &collector) != 0)
        return std::nullopt;
    return std::move(collector.runs);
}

} // namespace kestrelink
