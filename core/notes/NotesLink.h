#pragma once

#include <QString>

namespace kestrelink {

// The target a link in AI-written text may have: a web address (http, https) as written, or a
// mail address with at most its subject and body, so that a link cannot add recipients or
// attachments the reader does not see. Empty for every other target (javascript:, file:, a
// relative path…): such text is shown, styled and copied as plain text.
QString openableLink(const QString& target);

} // namespace kestrelink
