#pragma once

#include <QString>
#include <QStringList>

namespace kestrelink {

class UserDefaults;

// The wording of the notes workspace's requests: the standing summary instructions and the
// three requests the user can edit, each stored in the user defaults under its key, and the
// fixed requests and note templates.
namespace NotePrompts {

enum class Prompt { customNotes, tasks, followup, decisions };

QString key(Prompt prompt);
QString defaultText(Prompt prompt);
// The stored text, or the default while the key is absent or holds no string. An emptied
// prompt stays empty until the key is removed.
QString read(const UserDefaults& defaults, Prompt prompt);
void write(UserDefaults& defaults, Prompt prompt, const QString& text);

inline const QString shortenRequest = QStringLiteral(
    "Rewrite the current meeting notes more concisely, preserving decisions and tasks. Return only the "
    "complete revised notes.");
inline const QString expandRequest = QStringLiteral(
    "Expand the current meeting notes with relevant supporting details from the transcript. Return only the "
    "complete revised notes.");
// Follows a quick action's prompt when it is asked about the notes.
inline const QString quickActionSuffix =
    QStringLiteral("\nApply this to the current meeting notes and return the revised notes.");

// The note templates in the order offered; an entry without one counts as the first.
const QStringList& templates();
inline const QString autoTemplate = QStringLiteral("Auto");

} // namespace NotePrompts

} // namespace kestrelink
