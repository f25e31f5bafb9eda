#pragma once

#include "core/notes/MeetingNotesOutline.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

// The rules of the notes document: how a section's lines become paragraphs and task check
// boxes, when a long list collapses, and how a tick rewrites its line of the notes.
namespace MeetingNotesBlocks {

// One drawn unit of a section: a paragraph of Markdown, or a task line ("- [ ] " or
// "- [x] ") shown as a check box.
struct Block {
    // Its position in the section's block list.
    int id = 0;
    // Empty for a task.
    QString markdown;
    std::optional<MeetingNotesOutline::Line> task;

    friend bool operator==(const Block&, const Block&) = default;
};

// A section collapses from this many list items on, and then shows its lines up to the
// fourth item.
inline constexpr int collapseThreshold = 5;
inline constexpr int itemsShownCollapsed = 3;

QList<Block> blocks(const QList<MeetingNotesOutline::Line>& lines);

// A bullet ("- ", "* ", "+ ") or a number ("12. ") at the very start of the line; indented
// items do not count.
bool isListItem(const QString& line);
bool isCompletedTask(const QString& line);

// What a section shows.
struct SectionShape {
    int listItems = 0;
    bool collapsible = false;
    bool collapsed = false;
    // How many of the section's lines show, from the first.
    qsizetype shownLines = 0;
    // "Show 2 more", "Show less", or empty when the section does not collapse.
    QString buttonTitle;
};
SectionShape sectionShape(const MeetingNotesOutline::Section& section, bool expanded);

// The notes with the task at `lineIndex` ticked or not: "- [x] " or "- [ ] " and the task's
// text, its indentation dropped. `trimmedTask` is the task line as it was drawn, trimmed.
// None, changing nothing, when the line is out of range or no longer is that task (the notes
// changed since they were drawn).
std::optional<QString> toggleTask(const QString& notes, bool ticked, int lineIndex, const QString& trimmedTask);

} // namespace MeetingNotesBlocks

} // namespace kestrelink
