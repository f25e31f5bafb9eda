#pragma once

namespace kestrelink {

// Qt lists only ordinary windows as the application's children to assistive tools, so a screen
// reader walking the tree never finds an open menu or popover (nor "Start recording" in it).
// After this call the popups on screen are listed among the application's windows too.
// Safe to call more than once, before or after the application object exists.
void listPopupsInAccessibilityTree();

} // namespace kestrelink
