/*
 * Supplies the wording of the editable prompts and the list of note templates. Each prompt maps to
 * a settings key and a built-in text; `read` and `write` go through the same key, so a stored text
 * takes precedence over the built-in one.
 */
#include "core/notes/NotePrompts.h"

#include "core/settings/UserDefaults.h"

namespace kestrelink::NotePrompts {

// Changing a key here orphans the text users saved under the old one, and `read` would fall back
// to the default.
QString key(Prompt prompt)
{
    switch (prompt) {
    case Prompt::customNotes:
        return QStringLiteral("meeting.customNotesPrompt");
    case Prompt::tasks:
        return QStringLiteral("meeting.action.tasks");
    case Prompt::followup:
        return QStringLiteral("meeting.action.followup");
    case Prompt::decisions:
        return QStringLiteral("meeting.action.decisions");
    }
    return {};
}

QString defaultText(Prompt prompt)
{
    switch (prompt) {
    case Prompt::customNotes:
        // The standing instructions start out empty, so there is no built-in wording until the
        // user writes some.
        return QString();
    case Prompt::tasks:
        return QStringLiteral("Extract action items with owners and deadlines. State what was not specified. Cite "
                              "transcript timestamps.");
    case Prompt::followup:
        return QStringLiteral("Draft a concise follow-up email with decisions and next steps from this meeting. Do "
                              "not invent commitments.");
    case Prompt::decisions:
        return QStringLiteral("List the decisions made, their rationale, and unresolved questions. Cite transcript "
                              "timestamps.");
    }
    return {};
}

QString read(const UserDefaults& defaults, Prompt prompt)
{
    return defaults.string(key(prompt)).value_or(defaultText(prompt));
}

// The text is passed on as it is, even when it equals the default.
void write(UserDefaults& defaults, Prompt prompt, const QString& text) { defaults.set(key(prompt), text); }

const QStringList& templates()
{
    static const QStringList names{autoTemplate, QStringLiteral("Sales call"), QStringLiteral("Team meeting"),
                                   QStringLiteral("Interview")};
    return names;
}

} // namespace kestrelink::NotePrompts
