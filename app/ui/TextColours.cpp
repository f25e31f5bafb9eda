/*
 * Clears colour properties from a document within one edit block. The first pass cleans block
 * formats on the spot and lists the coloured text ranges, the second rewrites those ranges, and a
 * recursive walk then covers frames, tables and cells. All of them use stripped to learn whether a
 * format needs setting again.
 */
#include "app/ui/TextColours.h"

#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <functional>
#include <utility>

namespace kestrelink {

namespace {

// The outline is a pen held as one property, so clearing it removes the outline itself along with
// its colour.
constexpr int colourProperties[] = {QTextFormat::ForegroundBrush, QTextFormat::BackgroundBrush,
                                    QTextFormat::TextUnderlineColor, QTextFormat::TextOutline};

// Only formats that carry a colour are set again: a format set anew, even unchanged, is
// written out with every default it has.
bool stripped(QTextFormat& format)
{
    bool changed = false;
    for (const int property : colourProperties) {
        if (format.hasProperty(property)) {
            format.clearProperty(property);
            changed = true;
        }
    }
    return changed;
}

} // namespace

void removeTextColours(QTextDocument& document)
{
    QTextCursor cursor(&document);
    // Groups the changes into a single undo step.
    cursor.beginEditBlock();
    // Setting a format merges fragments, so the ranges are listed before any is changed.
    QList<std::pair<std::pair<int, int>, QTextCharFormat>> fragments;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        cursor.setPosition(block.position());
        if (QTextFormat format = block.blockFormat(); stripped(format))
            cursor.setBlockFormat(format.toBlockFormat());
        // This format is separate from the fragments: an empty block has no fragment but can still
        // carry a colour here.
        if (QTextFormat format = block.charFormat(); stripped(format))
            cursor.setBlockCharFormat(format.toCharFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (QTextFormat format = fragment.charFormat(); stripped(format))
                fragments.append({{fragment.position(), fragment.length()}, format.toCharFormat()});
        }
    }
    // Changing formats moves no text, so the listed positions stay valid. Position 10 with length
    // 5 selects 10 to 15.
    for (const auto& [range, format] : fragments) {
        cursor.setPosition(range.first);
        cursor.setPosition(range.first + range.second, QTextCursor::KeepAnchor);
        // Replaces the format; merging could not take a property away.
        cursor.setCharFormat(format);
    }
    std::function<void(QTextFrame*)> clearFrame = [&](QTextFrame* frame) {
        if (QTextFormat format = frame->frameFormat(); stripped(format))
            frame->setFrameFormat(format.toFrameFormat());
        if (auto* table = qobject_cast<QTextTable*>(frame)) {
            for (int row = 0; row < table->rows(); ++row) {
                for (int column = 0; column < table->columns(); ++column) {
                    // A cell that spans several positions comes up once for each; after the first
                    // visit it has nothing left to clear.
                    QTextTableCell cell = table->cellAt(row, column);
                    if (QTextFormat format = cell.format(); stripped(format))
                        cell.setFormat(format.toCharFormat());
                }
            }
        }
        // A table is a frame too, so nested tables are reached through this recursion.
        for (QTextFrame* child : frame->childFrames())
            clearFrame(child);
    };
    clearFrame(document.rootFrame());
    cursor.endEditBlock();
}

} // namespace kestrelink
