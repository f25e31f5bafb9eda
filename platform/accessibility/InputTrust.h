#pragma once

namespace kestrelink::platform {

// Whether this session lets the program copy another application's selection and paste into
// it with synthetic key strokes: an X11 session whose display offers XTEST. Stock desktops run
// without the accessibility bus, so trust never depends on it. The answer does not change
// while the program runs.
bool canSynthesizeInput();

} // namespace kestrelink::platform
