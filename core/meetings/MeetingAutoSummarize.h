#pragma once

#include <QString>

namespace kestrelink {

class UserDefaults;

// Whether meeting notes are written as soon as a meeting's transcript is ready. The General
// settings page writes it; the meeting coordinator reads it through the same function.
namespace MeetingAutoSummarize {

inline QString key() { return QStringLiteral("meeting.autoSummarize"); }

// On unless a Boolean false is stored: an absent key, or a value of any other type, reads on.
bool isEnabled(const UserDefaults& defaults);
// Always stores a Boolean.
void setEnabled(UserDefaults& defaults, bool enabled);

} // namespace MeetingAutoSummarize

} // namespace kestrelink
