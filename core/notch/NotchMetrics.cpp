/*
 * Derives the notch size from a screen's measurements, falling back to a fixed width when the side
 * strips do not reveal a gap.
 */
#include "core/notch/NotchMetrics.h"

#include <algorithm>

namespace kestrelink {

NotchMetrics NotchMetrics::measure(const ScreenMeasurements& screen)
{
    const double barHeight = std::max(screen.topBarHeight, minimumPlainNotchHeight);
    if (screen.auxiliaryTopLeftWidth && screen.auxiliaryTopRightWidth) {
        const double width =
            screen.screenWidth - *screen.auxiliaryTopLeftWidth - *screen.auxiliaryTopRightWidth;
        // A 1512 wide screen with two 664 wide strips leaves 184; strips that meet or overlap
        // count as no notch.
        if (width > 0) {
            const double height =
                screen.safeAreaTopInset > 0 ? screen.safeAreaTopInset : barHeight;
            return {true, width, height};
        }
    }
    return {false, plainScreenNotchWidth, barHeight};
}

} // namespace kestrelink
