/*
 * Turns a start shape and a target rectangle into shapes for any animation value. Both factories
 * store the start and the target; spring additionally fills the keyframes, and shapeAt picks its
 * method by whether that list is empty. A plain morph blends the two stored outlines, while a
 * spring morph blends neighbouring keyframes whose outlines were built for their own frame size.
 */
#include "core/notch/NotchMorph.h"

#include "core/notch/NotchLayout.h"
#include "core/notch/NotchSpring.h"

#include <algorithm>
#include <cmath>

namespace kestrelink {

namespace {

QRectF blend(const QRectF& a, const QRectF& b, double t)
{
    return {a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
            a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t};
}

NotchMaskShape blend(const NotchMaskShape& a, const NotchMaskShape& b, double t)
{
    return {blend(a.frame, b.frame, t), NotchMaskPath::interpolate(a.path, b.path, t)};
}

} // namespace

NotchMorph NotchMorph::plain(const NotchMaskShape& from, const QRectF& target,
                             double cornerRadius, NotchContentPlacement placement)
{
    NotchMorph morph;
    morph.m_from = from;
    morph.m_target = {target, NotchMaskPath::build(target.width(), target.height(), cornerRadius,
                                                   placement)};
    return morph;
}

NotchMorph NotchMorph::spring(const NotchMaskShape& from, const QRectF& target,
                              double cornerRadius, NotchContentPlacement placement)
{
    NotchMorph morph = plain(from, target, cornerRadius, placement);
    // The spring moves the frame's size and corner; the outline is rebuilt for every sample
    // with a radius that grows from that of the closed notch.
    const QRectF& start = from.frame;
    // Samples above 1 carry the frame past the target, and the pinned last sample of 1 ends it
    // there.
    for (double s : NotchSpring::samples()) {
        const QRectF frame(start.x() + s * (target.x() - start.x()),
                           start.y() + s * (target.y() - start.y()),
                           start.width() + s * (target.width() - start.width()),
                           start.height() + s * (target.height() - start.height()));
        // For a target radius of 24, s = 0.5 gives 17, and an s above 1 gives slightly more than
        // 24.
        const double radius =
            NotchLayout::notchCornerRadius + s * (cornerRadius - NotchLayout::notchCornerRadius);
        morph.m_keyframes.append(
            {frame, NotchMaskPath::build(frame.width(), frame.height(), radius, placement)});
    }
    return morph;
}

NotchMaskShape NotchMorph::shapeAt(double value) const
{
    if (m_keyframes.isEmpty()) {
        // Returning the stored target avoids rounding differences in the final shape.
        if (value >= 1)
            return m_target;
        return blend(m_from, m_target, value);
    }
    const qsizetype last = m_keyframes.size() - 1;
    const double position = std::clamp(value, 0.0, 1.0) * double(last);
    const auto index = qsizetype(std::floor(position));
    // At value 1 the index is the last keyframe, so there is no index + 1 to blend with. With 37
    // keyframes, value 0.51 gives position 18.36: keyframe 18 blended 36 % of the way towards 19.
    if (index >= last)
        return m_keyframes.last();
    return blend(m_keyframes[index], m_keyframes[index + 1], position - double(index));
}

} // namespace kestrelink
