/*
 * Checks the text sent as instructions for meeting notes and the stored prompts that can replace
 * built-in ones. The instructions join a sentence naming the template's sections, guidance shared
 * by the templates tested, and the user's own text if there is any. The prompt tests change the
 * stored values both through NotePrompts and directly by key, to tell an emptied prompt from an
 * absent one.
 */
#include "core/meetings/MeetingNotesInstructions.h"
#include "core/notes/NotePrompts.h"
#include "core/settings/UserDefaults.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

namespace kestrelink {
namespace {

using Prompt = NotePrompts::Prompt;

TEST(MeetingNotesInstructionsTest, TemplatesAndTheUsersInstructions)
{
    const QString autoText = meetingNotesInstructions(QStringLiteral("Auto"), QString());
    EXPECT_TRUE(autoText.startsWith(QStringLiteral(
        "Write meeting notes in Markdown with exactly these sections, in this order: Overview, Decisions, Action "
        "items, Open questions.\n\nWhat good notes do here:\n")));
    EXPECT_TRUE(autoText.endsWith(QStringLiteral("no preamble and no closing commentary.")));
    // The sentence stops before its full stop, so the 2062 characters counted below begin with
    // that full stop. Any edit to the guidance that changes its length has to change the number
    // too.
    const QString sentence = QStringLiteral("Write meeting notes in Markdown with exactly these sections, in this "
                                            "order: Overview, Decisions, Action items, Open questions");
    EXPECT_EQ(autoText.size(), sentence.size() + 2062) << "the guidance is 2062 characters";
    // An unknown template name gives the Auto text, and instructions made of white space add no
    // heading for the user's part.
    EXPECT_EQ(meetingNotesInstructions(QStringLiteral("Standup"), QStringLiteral("  \n ")), autoText);
    EXPECT_EQ(meetingNotesInstructions(QStringLiteral("sales call"), QString()), autoText) << "names match exactly";

    EXPECT_TRUE(meetingNotesInstructions(QStringLiteral("Team meeting"), QString())
                    .contains(QStringLiteral("in this order: Overview, Updates, Decisions, Blockers, Action items.\n")));
    EXPECT_TRUE(meetingNotesInstructions(QStringLiteral("Interview"), QString())
                    .contains(QStringLiteral("Overview, Key insights, Supporting quotes, Open questions, Action items.")));
    // The first full stop in the Auto text ends its section list, so everything from there on is
    // the guidance that this template must repeat unchanged. The user's text is trimmed before it
    // is appended.
    EXPECT_EQ(meetingNotesInstructions(QStringLiteral("Sales call"), QStringLiteral(" Use British spelling.\n")),
              QStringLiteral("Write meeting notes in Markdown with exactly these sections, in this order: Overview, "
                             "Customer needs, Objections, Decisions, Action items, Open questions")
                  + autoText.mid(autoText.indexOf(QLatin1Char('.')))
                  + QStringLiteral("\n\nAdditional instructions from the user (follow these too):\nUse British spelling."));
}

TEST(NotePromptsTest, StoredPromptsFallBackToTheirDefaultsOnlyWhileAbsent)
{
    test::TempXdg xdg;
    UserDefaults defaults(QStringLiteral("notes-test"));
    EXPECT_EQ(NotePrompts::read(defaults, Prompt::customNotes), QString());
    EXPECT_EQ(NotePrompts::read(defaults, Prompt::tasks),
              QStringLiteral("Extract action items with owners and deadlines. State what was not specified. Cite "
                             "transcript timestamps."));

    // Writing an empty string stores it and does not remove the key, so the default must not come
    // back.
    NotePrompts::write(defaults, Prompt::tasks, QString());
    EXPECT_EQ(NotePrompts::read(defaults, Prompt::tasks), QString()) << "an emptied prompt stays empty";
    // A second object with the same name sees the value under its raw key, which pins the key that
    // existing settings depend on.
    UserDefaults reopened(QStringLiteral("notes-test"));
    EXPECT_EQ(reopened.string(QStringLiteral("meeting.action.tasks")), QString());
    defaults.set(QStringLiteral("meeting.action.followup"), 12);
    EXPECT_EQ(NotePrompts::read(defaults, Prompt::followup), NotePrompts::defaultText(Prompt::followup))
        << "a value of another type reads as the default";
    // Only removing the key brings the default back.
    defaults.remove(QStringLiteral("meeting.action.tasks"));
    EXPECT_EQ(NotePrompts::read(defaults, Prompt::tasks), NotePrompts::defaultText(Prompt::tasks));
}

} // namespace
} // namespace kestrelink
