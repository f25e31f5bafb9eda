#pragma once

class QScrollArea;
class QWidget;

namespace kestrelink {

// Scrolls `area` to `message` each time the message appears (is shown after being hidden)
// while the area is on screen: a result or a failure that shows below the fold would otherwise
// go unseen. A message that was already showing as the page opens leaves the page where it is.
void revealWhenShown(QScrollArea& area, QWidget& message);

} // namespace kestrelink
