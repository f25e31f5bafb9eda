#pragma once

#include "core/notch/NotchContentPlacement.h"

#include <QList>
#include <QPointF>

namespace kestrelink {

// The outline of the notch shape as a list of drawing steps, in the shape's own coordinates
// (origin bottom-left, y up). Every outline has the same steps, so two outlines blend point by
// point during a morph.
class NotchMaskPath {
public:
    enum class Step { moveTo, lineTo, quadTo, close };
    struct Element {
        Step step = Step::moveTo;
        QPointF point;
        // Only for quadTo.
        QPointF control;
        friend bool operator==(const Element&, const Element&) = default;
    };

    // Flares grow with the height up to this size.
    static constexpr double maximumFlare = 16;

    // Flat top edge across the full width, outward flares at the two top corners when hanging
    // below the notch, and quadratic bottom corners of at most `cornerRadius`.
    static NotchMaskPath build(double width, double height, double cornerRadius,
                               NotchContentPlacement placement);

    // Point-by-point blend of two outlines with the same steps; `t` 0 gives `from`.
    static NotchMaskPath interpolate(const NotchMaskPath& from, const NotchMaskPath& to, double t);

    // The same outline with every point passed through `map`.
    template <typename Map>
    NotchMaskPath mapped(Map map) const
    {
        NotchMaskPath result = *this;
        for (Element& element : result.m_elements) {
            element.point = map(element.point);
            element.control = map(element.control);
        }
        return result;
    }

    const QList<Element>& elements() const { return m_elements; }
    bool isEmpty() const { return m_elements.isEmpty(); }

    friend bool operator==(const NotchMaskPath&, const NotchMaskPath&) = default;

private:
    QList<Element> m_elements;
};

} // namespace kestrelink
