/*
 * Supplies the panel's easing curves, each built once on first use and returned by value, so a
 * caller that changes its curve leaves the shared one untouched.
 */
#include "core/notch/NotchTiming.h"

#include <QPointF>

namespace kestrelink {

namespace {
QEasingCurve cubic(QPointF c1, QPointF c2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The segment starts at (0, 0) implicitly and must end at (1, 1) for a complete easing curve.
    curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
    return curve;
}
} // namespace

QEasingCurve NotchTiming::expand()
{
    static const QEasingCurve curve = cubic({0.18, 0.92}, {0.20, 1.00});
    return curve;
}

QEasingCurve NotchTiming::collapse()
{
    static const QEasingCurve curve = cubic({0.55, 0.00}, {0.90, 0.60});
    return curve;
}

QEasingCurve NotchTiming::reveal()
{
    static const QEasingCurve curve = cubic({0.16, 1.00}, {0.30, 1.00});
    return curve;
}

QEasingCurve NotchTiming::easeOut()
{
    static const QEasingCurve curve = cubic({0.00, 0.00}, {0.58, 1.00});
    return curve;
}

} // namespace kestrelink
