#pragma once

namespace kestrelink {

// Tells the core's shared services which desktop backends to use. Called once at start-up,
// before any of them is first used.
void installPlatformBackends();

} // namespace kestrelink
