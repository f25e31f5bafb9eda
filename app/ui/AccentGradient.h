#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QRectF>

namespace kestrelink {

// A two-colour gradient running from the top-leading to the bottom-trailing corner of
// whatever it fills.
struct AccentGradient {
    QColor from;
    QColor to;

    // The panel's accent: opaque greys of white level 0.92 then 0.76.
    static AccentGradient panelDefault()
    {
        return {QColor::fromRgbF(0.92f, 0.92f, 0.92f), QColor::fromRgbF(0.76f, 0.76f, 0.76f)};
    }

    QLinearGradient over(const QRectF& rect) const
    {
        QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        return gradient;
    }
};

} // namespace kestrelink
