#pragma once

#include <optional>

namespace kestrelink {

// The size of the camera housing at the top of a screen. A screen without one gets a
// housing-sized shape at the top centre, so that every surface grows out of the same place.
struct NotchMetrics {
    bool hasNotch = false;
    double notchWidth = 180;
    double notchHeight = 22;

    // What a screen tells about its top edge, in points.
    struct ScreenMeasurements {
        double screenWidth = 0;
        // Top inset of the area that is safe from the housing (0 when there is none).
        double safeAreaTopInset = 0;
        // Widths of the usable strips left and right of the housing; absent on a plain screen.
        std::optional<double> auxiliaryTopLeftWidth;
        std::optional<double> auxiliaryTopRightWidth;
        // Height of the desktop's top bar: frame top minus the top of the usable area.
        double topBarHeight = 0;
    };

    static constexpr double plainScreenNotchWidth = 180;
    static constexpr double minimumPlainNotchHeight = 22;

    static NotchMetrics measure(const ScreenMeasurements& screen);

    friend bool operator==(const NotchMetrics&, const NotchMetrics&) = default;
};

} // namespace kestrelink
