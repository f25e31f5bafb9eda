// AI-written Markdown (chat answers, meeting notes, notes restored from the cloud) as the notes
// and chat views get it: styled text, its paragraphs, its clipboard text.
#include "core/notes/MarkdownNotesText.h"
#include "core/notes/NotesLink.h"
#include "core/notes/StreamingNotesText.h"
#include "fuzz/FuzzInput.h"
#include "fuzz/FuzzTarget.h"

#include <QStringList>

#include <algorithm>
#include <QUrl>

namespace {

QString asciiLetters(const QString& text)
{
    QString letters;
    for (const QChar c : text) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            letters.append(c);
    }
    return letters;
}

bool isSubsequence(const QString& part, const QString& whole)
{
    qsizetype at = 0;
    for (const QChar c : part) {
        at = whole.indexOf(c, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

} // namespace

KESTRELINK_FUZZ_TARGET(markdown_notes)
{
    using namespace kestrelink;
    const QString markdown = QString::fromUtf8(input);
    const bool compact = fuzz::stableHash(input) & 1;
    const NotesText text = markdownNotesText(markdown, compact);
    const QString shown = text.string();

    // Markup goes and markers come, but no text is made up or reordered: the letters shown are
    // the input's, in its order. Character references may stand for any letter.
    if (!markdown.contains(QLatin1Char('&')))
        check.require(isSubsequence(asciiLetters(shown), asciiLetters(markdown)),
                      QStringLiteral("the letters shown are not the input's in order"));

    for (const NotesTextPiece& piece : text.pieces) {
        if (piece.link.isEmpty())
            continue;
        const QString scheme = QUrl(piece.link).scheme();
        check.require(scheme == QLatin1String("http") || scheme == QLatin1String("https")
                          || scheme == QLatin1String("mailto"),
                      QStringLiteral("a link that does not open: ") + piece.link);
        check.require(openableLink(piece.link) == piece.link, QStringLiteral("a link target that changes when checked again"));
        check.require(piece.attributed, QStringLiteral("a link on a paragraph separator"));
    }

    // The chat shows one view per line, and one per code block; together they are the text,
    // empty lines between paragraphs left out.
    const auto linesOf = [](const QString& text) {
        QStringList lines(1);
        for (const QChar c : text) {
            if (NotesText::endsParagraph(c))
                lines.append(QString());
            else
                lines.last().append(c);
        }
        lines.removeAll(QString());
        return lines;
    };
    QStringList paragraphLines;
    for (const NotesText& paragraph : text.paragraphs()) {
        const QString line = paragraph.string();
        // Only a code block's line feeds stay inside a paragraph.
        bool endsOutsideCode = false;
        for (const NotesTextPiece& piece : paragraph.pieces) {
            endsOutsideCode = endsOutsideCode || std::any_of(piece.text.cbegin(), piece.text.cend(), [&piece](QChar c) {
                return NotesText::endsParagraph(c) && !(piece.codeBlock && c == QLatin1Char('\n'));
            });
        }
        check.require(!endsOutsideCode, QStringLiteral("a paragraph with a line end outside a code block"));
        check.require(!paragraph.pieces.isEmpty() && paragraph.pieces.first().attributed,
                      QStringLiteral("a paragraph that does not start with its style"));
        paragraphLines += linesOf(line);
    }
    check.require(paragraphLines == linesOf(shown), QStringLiteral("the paragraphs are not the lines of the text"));

    // Streamed in pieces, the answer shows as it would whole, at every step. Cut often, so
    // that short inputs reach the kept parts too.
    StreamingNotesText streamed(compact, 8);
    fuzz::Choices choices(fuzz::stableHash(input));
    for (qsizetype sent = 0; sent < markdown.size();) {
        sent = std::min(markdown.size(), sent + choices.between(1, std::max<qsizetype>(4, markdown.size() / 4)));
        const QString part = markdown.left(sent);
        const bool same = streamed.update(part) == markdownNotesText(part, compact).paragraphs();
        check.require(same, QStringLiteral("streamed paragraphs differ after %1 characters").arg(sent));
        if (!same)
            break;
    }

    const QString copied = text.clipboardString();
    check.require(!copied.contains(QChar(QChar::LineSeparator)), QStringLiteral("U+2028 on the clipboard"));
    check.require(copied.size() == shown.size(), QStringLiteral("the clipboard text is not the text shown"));
}
