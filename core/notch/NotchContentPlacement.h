#pragma once

namespace kestrelink {

// Where a surface sits relative to the notch.
enum class NotchContentPlacement {
    // Hangs below the notch; the outline flares outwards at its two top corners.
    belowNotch,
    // Fills a band exactly as tall as the notch, with straight sides.
    notchBand,
};

} // namespace kestrelink
