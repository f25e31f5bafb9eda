#pragma once

class QTextDocument;

namespace kestrelink {

// Takes the colours of text and grounds out of a rendered document, as a copy for another
// application wants it: that application's own colours and theme then apply. Fonts, styles,
// links, margins and a table's borders stay.
void removeTextColours(QTextDocument& document);

} // namespace kestrelink
