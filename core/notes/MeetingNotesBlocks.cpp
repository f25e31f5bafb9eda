/*
 * Draws and edits the notes section by section. `blocks` splits an outline section's lines into
 * paragraphs and tasks, and `sectionShape` works out how many of those lines show. A task block
 * keeps its outline line, whose number counts within the whole notes text, and `toggleTask` uses
 * that number to rewrite just that line.
 */
#include "core/notes/MeetingNotesBlocks.h"

#include <QRegularExpression>
#include <QStringList>

namespace kestrelink::MeetingNotesBlocks {

using MeetingNotesOutline::trimmedLine;

namespace {

const QString openTask = QStringLiteral("- [ ] ");
const QString doneTask = QStringLiteral("- [x] ");
constexpr qsizetype taskPrefixLength = 6;

bool isTask(const QString& trimmed)
{
    // Expects a trimmed line. A check box with no text has lost its trailing space by then, so it
    // fails both tests and stays paragraph text.
    return trimmed.startsWith(openTask) || trimmed.toLower().startsWith(doneTask);
}

void flushParagraph(QStringList& pending, QList<Block>& blocks)
{
    // Blank lines between two tasks trim to nothing and add no block.
    const QString markdown = pending.join(QLatin1Char('\n')).trimmed();
    if (!markdown.isEmpty())
        blocks.append(Block{int(blocks.size()), markdown, std::nullopt});
    pending.clear();
}

} // namespace

bool isListItem(const QString& line)
{
    static const QRegularExpression pattern(QStringLiteral("^(?:[-*+] |\\d+\\. )"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(line).hasMatch();
}

bool isCompletedTask(const QString& line) { return line.toLower().startsWith(QLatin1String("- [x]")); }

QList<Block> blocks(const QList<MeetingNotesOutline::Line>& lines)
{
    QList<Block> result;
    QStringList pending;
    for (const MeetingNotesOutline::Line& line : lines) {
        if (isTask(trimmedLine(line.text))) {
            flushParagraph(pending, result);
            result.append(Block{int(result.size()), QString(), line});
        } else {
            pending.append(line.text);
        }
    }
    flushParagraph(pending, result);
    return result;
}

SectionShape sectionShape(const MeetingNotesOutline::Section& section, bool expanded)
{
    SectionShape shape;
    qsizetype fourthItem = -1;
    for (qsizetype i = 0; i < section.lines.size(); ++i) {
        if (!isListItem(section.lines[i].text))
            continue;
        if (++shape.listItems == itemsShownCollapsed + 1)
            fourthItem = i;
    }
    shape.collapsible = shape.listItems >= collapseThreshold;
    shape.collapsed = shape.collapsible && !expanded;
    shape.shownLines = shape.collapsed ? fourthItem : section.lines.size();
    if (shape.collapsed)
        shape.buttonTitle = QStringLiteral("Show %1 more").arg(shape.listItems - itemsShownCollapsed);
    else if (shape.collapsible)
        shape.buttonTitle = QStringLiteral("Show less");
    return shape;
}

std::optional<QString> toggleTask(const QString& notes, bool ticked, int lineIndex, const QString& trimmedTask)
{
    QStringList lines = notes.split(QLatin1Char('\n'));
    if (lineIndex < 0 || lineIndex >= lines.size())
        return std::nullopt;
    // A tick drawn from older notes must not overwrite whatever that line holds now.
    if (trimmedLine(lines[lineIndex]) != trimmedTask)
        return std::nullopt;
    // Both prefixes are six characters long, so one cut fits either: unticking "- [X] Send agenda"
    // gives "- [ ] Send agenda".
    lines[lineIndex] = (ticked ? doneTask : openTask) + trimmedTask.mid(taskPrefixLength);
    return lines.join(QLatin1Char('\n'));
}

} // namespace kestrelink::MeetingNotesBlocks
