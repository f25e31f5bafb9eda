/*
 * Builds the notch outline as a fixed sequence of steps and blends two such outlines. build always
 * appends the same ten steps, even when the flare is zero, which lets interpolate pair elements by
 * index.
 */
#include "core/notch/NotchMaskPath.h"

#include <algorithm>

namespace kestrelink {

NotchMaskPath NotchMaskPath::build(double width, double height, double cornerRadius,
                                   NotchContentPlacement placement)
{
    const double w = width;
    const double h = height;
    // Flare and radius each take at most a third of the height, so a straight side remains between
    // them. At height 30 a hanging shape with radius 24 gets 10 for both, provided it is wide
    // enough.
    const double e =
        placement == NotchContentPlacement::belowNotch ? std::min(h / 3, maximumFlare) : 0.0;
    const double r = std::min({(w - 2 * e) / 2, h / 3, cornerRadius});

    NotchMaskPath path;
    auto line = [&](double x, double y) { path.m_elements.append({Step::lineTo, {x, y}, {}}); };
    auto quad = [&](double x, double y, double cx, double cy) {
        path.m_elements.append({Step::quadTo, {x, y}, {cx, cy}});
    };
    path.m_elements.append({Step::moveTo, {0, h}, {}});
    line(w, h);
    quad(w - e, h - e, w - e, h);
    line(w - e, r);
    quad(w - e - r, 0, w - e, 0);
    line(e + r, 0);
    quad(e, r, e, 0);
    line(e, h - e);
    quad(0, h, e, h);
    path.m_elements.append({Step::close, {}, {}});
    return path;
}

NotchMaskPath NotchMaskPath::interpolate(const NotchMaskPath& from, const NotchMaskPath& to,
                                         double t)
{
    if (from.m_elements.size() != to.m_elements.size())
        return t < 1 ? from : to;
    // The copy supplies the step kinds, and each b still holds its target value when it is
    // blended.
    NotchMaskPath result = to;
    for (qsizetype i = 0; i < result.m_elements.size(); ++i) {
        const Element& a = from.m_elements[i];
        Element& b = result.m_elements[i];
        b.point = a.point + (b.point - a.point) * t;
        b.control = a.control + (b.control - a.control) * t;
    }
    return result;
}

} // namespace kestrelink
