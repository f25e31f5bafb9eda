#pragma once

#include "core/notes/MarkdownNotesText.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

// The paragraphs of an answer that grows at its end, always equal to
// markdownNotesText(text, compact).paragraphs(), in time that does not grow with the answer.
// Once a stretch of the text can no longer be changed by what follows it (a blank line, then
// a line that starts a paragraph of its own, no code block left open before it, and nothing
// that refers back, such as a link reference definition), its paragraphs are kept and only
// the text after it is parsed again.
class StreamingNotesText {
public:
    // The text after the kept part is cut again once it holds `cutEvery` characters.
    explicit StreamingNotesText(bool compact, qsizetype cutEvery = 1500) : m_compact(compact), m_cutEvery(cutEvery) {}

    // The paragraphs of `markdown`, which usually is the previous text with more at its end.
    const QList<NotesText>& update(const QString& markdown);

    // Where the part parsed again starts, for tests and benchmarks.
    qsizetype keptLength() const { return m_cut; }

private:
    // The paragraphs of a part of the text that starts `utf8Offset` bytes into it, or none
    // where the parser would not be asked to read it.
    std::optional<QList<NotesText>> parse(QStringView markdown, qsizetype utf8Offset) const;
    void forgetCut();
    void moveCut(const QString& markdown, const QList<NotesText>& tail);

    bool m_compact = false;
    qsizetype m_cutEvery = 0;
    QString m_kept;
    qsizetype m_cut = 0;
    qsizetype m_keptUtf8Size = 0;
    QList<NotesText> m_head;
    QList<NotesText> m_paragraphs;
};

} // namespace kestrelink
