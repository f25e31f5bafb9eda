#pragma once

#include <QFont>
#include <QList>
#include <QRectF>
#include <QStringList>

namespace kestrelink {

// Where a shortcut's key caps go inside its field: one row, centred, never wider than the room
// there is. The caps keep the field's font while they fit; otherwise the font steps down, and
// at its smallest the longest labels are shortened with an ellipsis, so that no cap is clipped.
struct KeyCapLayout {
    struct Cap {
        QRectF frame;
        QString text; // the label, or its shortened form
    };

    QFont font;
    QList<Cap> caps;

    // The width the caps take at the largest font, margins included: what the field asks for.
    static qreal naturalWidth(const QStringList& parts, const QFont& font);
    // Lays `parts` out inside `room`.
    static KeyCapLayout fit(const QStringList& parts, const QFont& font, const QRectF& room);

    static constexpr qreal spacing = 4;
    static constexpr qreal minimumCap = 23;
    static constexpr qreal textPadding = 10;
    static constexpr int smallestPixelSize = 10;
};

} // namespace kestrelink
