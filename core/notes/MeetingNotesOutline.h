#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

// The Markdown of a meeting's notes as an ordered list of titled sections, each with its lines
// and their numbers in the text, so that a single line (a task's check box) can be rewritten
// later. Notes written in parts and merged are tidied for display while parsing: the part
// headings go, a "meeting summary" heading becomes "Overview" and sections of one known name
// are joined. The text itself is never changed.
namespace MeetingNotesOutline {

struct Line {
    // The line's number in the text split at "\n", from 0; -1 for the separator put between
    // the contents of joined sections.
    int index = 0;
    // As written, untrimmed; empty for a separator.
    QString text;

    friend bool operator==(const Line&, const Line&) = default;
};

struct Section {
    // Its position in the list when it was made; kept when other sections are dropped.
    int id = 0;
    // Empty for the text before the first heading.
    QString title;
    // The heading line itself is never among them.
    QList<Line> lines;

    friend bool operator==(const Section&, const Section&) = default;
};

// Spaces and tabs off both ends: the only whitespace the outline and the notes document trim
// from a line.
QString trimmedLine(const QString& line);

// The title when `line` is a heading: a "#" heading, or a whole bold line naming a known
// section ("**Decisions**") or a part ("**Part 2**").
std::optional<QString> heading(const QString& line);

QList<Section> sections(const QString& text);

} // namespace MeetingNotesOutline

} // namespace kestrelink
