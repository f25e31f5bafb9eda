/*
 * Checks which lines count as headings, how a text is split into sections, and when the parts of
 * long notes are merged into one set of sections. The section cases go through describe, which
 * flattens the result to strings so that ids, titles, line numbers and texts are compared at once.
 * The last test checks that the line numbers still point into the original text after merging.
 */
#include "core/notes/MeetingNotesOutline.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using namespace MeetingNotesOutline;

// Each section as "id title|index:text|index:text…".
QStringList describe(const QList<Section>& sections)
{
    // An untitled section keeps the space after its id, as in "0 |3:text", and a merge separator
    // shows up as "|-1:".
    QStringList result;
    for (const Section& section : sections) {
        QString text = QString::number(section.id) + QLatin1Char(' ') + section.title;
        for (const Line& line : section.lines)
            text += QStringLiteral("|%1:%2").arg(line.index).arg(line.text);
        result.append(text);
    }
    return result;
}

TEST(MeetingNotesOutlineTest, Headings)
{
    // A hash heading needs a space after its hashes, so "# #" is a heading with an empty title
    // while "###" is none. A bold line counts only when the whole of it is a known name or a
    // numbered part, in either case and without a colon or inner spaces.
    const struct {
        const char* line;
        std::optional<const char*> title;
    } cases[] = {
        {"# Decisions", "Decisions"},
        {"  ### Next steps ##", "Next steps"},
        {"## **Action items**", "Action items"},
        {"# #", ""},
        {"#word", std::nullopt},
        {"###", std::nullopt},
        {"a# b", std::nullopt},
        {"#x y", std::nullopt},
        {"**Decisions**", "Decisions"},
        {"**ACTION ITEMS**", "ACTION ITEMS"},
        {"**Part 12**", "Part 12"},
        {"**part 3**", "part 3"},
        {"**Decisions:**", std::nullopt},
        {"** Decisions **", std::nullopt},
        {"**Pricing**", std::nullopt},
        {"****", std::nullopt},
        {"Decisions", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto title = heading(QString::fromUtf8(c.line));
        // Comparing optionals keeps an empty title apart from a line that is no heading.
        EXPECT_EQ(title, c.title ? std::optional<QString>(QString::fromUtf8(*c.title)) : std::nullopt) << c.line;
    }
}

TEST(MeetingNotesOutlineTest, Sections)
{
    const struct {
        const char* name;
        const char* text;
        QStringList sections;
    } cases[] = {
        {"empty", "", {}},
        {"blank lines only", "\n  \n\t\n", {}},
        {"no heading", "\n\nfirst\n\nsecond\n", {"0 |2:first|3:|4:second|5:"}},
        {"blank lines before the first heading dropped, inside kept",
         "\n# One\n\na\n\nb",
         {"0 One|2:|3:a|4:|5:b"}},
        {"an empty hash title opens a section", "# #\nx\n#word\n###", {"0 |1:x|2:#word|3:###"}},
        {"headings inside a fence are content",
         "# Code\n```\n# not a heading\n```\nafter",
         {"0 Code|1:```|2:# not a heading|3:```|4:after"}},
        {"an indented fence counts", "# A\n  ```\n# B\n  ```\n# C", {"0 A|1:  ```|2:# B|3:  ```", "1 C"}},
        {"a bold name with a colon is text", "**Decisions:**\nship it", {"0 |0:**Decisions:**|1:ship it"}},
        {"bold headings open sections", "**Overview**\ntext\n**Blockers**\n- none",
         {"0 Overview|1:text", "1 Blockers|3:- none"}},
        {"without merging, equal names stay apart", "# Decisions\na\n# Decisions\nb",
         {"0 Decisions|1:a", "1 Decisions|3:b"}},
        {"merged parts",
         "# Part 1\n# Meeting summary\n\n# Decisions\n- a\n# Part 2\nloose\n\n# Decisions\n- b",
         {"1 Decisions|4:- a|-1:|9:- b", "2 |6:loose|7:"}},
        {"one part heading is not merged",
         "# Part 1\n# Meeting summary\nx\n# Decisions\n- a\n# Decisions\n- b",
         {"0 Part 1", "1 Meeting summary|2:x", "2 Decisions|4:- a", "3 Decisions|6:- b"}},
        {"no meeting summary is not merged",
         "# Part 1\n# Decisions\n- a\n# Part 2\n# Decisions\n- b",
         {"0 Part 1", "1 Decisions|2:- a", "2 Part 2", "3 Decisions|5:- b"}},
        {"merged: a lower-case overview joins Overview and a filled Overview stays",
         "**Part 1**\n**Meeting summary**\nsum\n**Part 2**\n**overview**\nmore",
         {"0 Overview|2:sum|-1:|5:more"}},
        {"merged: a lower-case overview before the summary keeps its title and is never dropped",
         "# Part 1\n# overview\n\n# Part 2\n# Meeting summary\n",
         {"0 overview|2:|-1:|5:"}},
        {"merged: blank lines after a dropped part heading are dropped",
         "# Part 1\n\n\ntext\n# Part 2\n# Meeting summary\n",
         {"0 |3:text"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe(sections(QString::fromUtf8(c.text))), c.sections) << c.name;
}

TEST(MeetingNotesOutlineTest, LineNumbersPointAtTheLinesOfTheText)
{
    const QString text = QStringLiteral("# Part 1\n# Meeting summary\nIntro\n\n# Action items\n  - [ ] Send deck\n# Part 2\n# Action items\n- [x] Book room");
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const Section& section : sections(text)) {
        for (const Line& line : section.lines) {
            // A separator has no line to look up, so -1 must not reach at(); it may only be empty.
            if (line.index >= 0)
                EXPECT_EQ(lines.at(line.index), line.text);
            else
                EXPECT_TRUE(line.text.isEmpty());
        }
    }
}

} // namespace
} // namespace kestrelink
