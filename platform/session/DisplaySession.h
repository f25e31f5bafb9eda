#pragma once

namespace kestrelink::platform {

// Which kind of graphical session the process runs in. The X11 layers (key grabs, XTest,
// screen grabs) only work where this says X11.
enum class DisplaySessionType { X11, Wayland, None };

DisplaySessionType currentDisplaySessionType();

} // namespace kestrelink::platform
