#pragma once

#include "core/notch/NotchContentPlacement.h"
#include "core/notch/NotchMaskShape.h"

#include <QList>

namespace kestrelink {

// One change of the panel's shape from what is on screen to a target rectangle. A plain morph
// blends frame and outline along an eased progress; the spring morph (the opening bloom) steps
// through keyframes sampled from NotchSpring, overshooting the target before settling on it.
class NotchMorph {
public:
    static NotchMorph plain(const NotchMaskShape& from, const QRectF& target, double cornerRadius,
                            NotchContentPlacement placement);
    static NotchMorph spring(const NotchMaskShape& from, const QRectF& target,
                             double cornerRadius, NotchContentPlacement placement);

    // The shape at `value`, the animation's current value from 0 to 1 (already eased for a
    // plain morph; linear time for the spring, whose keyframes carry the easing).
    NotchMaskShape shapeAt(double value) const;

    const NotchMaskShape& target() const { return m_target; }
    // Empty for a plain morph.
    const QList<NotchMaskShape>& keyframes() const { return m_keyframes; }

private:
    NotchMaskShape m_from;
    NotchMaskShape m_target;
    QList<NotchMaskShape> m_keyframes;
};

} // namespace kestrelink
