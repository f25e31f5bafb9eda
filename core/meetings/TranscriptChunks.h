#pragma once

#include <QString>
#include <QStringList>

namespace kestrelink {

// Cuts a transcript into chunks of at most `maxChars` user-perceived characters, in order:
// whole paragraphs (separated by an empty line) where they fit, else a paragraph's words
// (separated by single spaces). The separator at a cut is dropped; a single word longer than
// the budget is a chunk of its own. Nothing for a blank text or a budget of 0.
QStringList transcriptChunks(const QString& text, qsizetype maxChars);

// One paragraph as pieces of at most `maxChars` characters, cut at spaces only; runs of
// spaces inside a piece stay as they are.
QStringList splitParagraph(const QString& paragraph, qsizetype maxChars);

} // namespace kestrelink
