#pragma once

namespace kestrelink {

// Registers the icons and images compiled into the application library. A static
// library's resources are only linked in when something asks for them.
void initAppResources();

} // namespace kestrelink
