#pragma once

#include <QEasingCurve>

namespace kestrelink {

// The cubic timing curves and durations of the notch panel's animations, in seconds.
class NotchTiming {
public:
    // Shape growing to new content.
    static QEasingCurve expand();
    // Shape shrinking back into the notch.
    static QEasingCurve collapse();
    // Content fading and sliding in.
    static QEasingCurve reveal();
    // The standard ease-out, for the reduced-motion fade and the content leaving.
    static QEasingCurve easeOut();

    static constexpr double presentMorph = 0.36;
    static constexpr double contentRevealDelay = 0.025;
    static constexpr double contentFadeIn = 0.14;
    static constexpr double contentLift = 0.18;
    static constexpr double contentLiftScale = 0.992;
    // Towards the top edge, in points.
    static constexpr double contentLiftOffset = 7;
    static constexpr double rasterizationReset = 0.58;
    static constexpr double reducedMotionFade = 0.16;
    static constexpr double resizeMorph = 0.12;
    static constexpr double hideMorph = 0.16;
    static constexpr double hideContentFade = 0.12;
    // Towards the top edge, in points.
    static constexpr double hideContentOffset = 2.45;
    static constexpr double closeFallback = 0.3;
    static constexpr double resignKeyCheck = 0.18;
};

} // namespace kestrelink
