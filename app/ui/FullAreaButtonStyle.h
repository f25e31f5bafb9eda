#pragma once

class QAbstractButton;

namespace kestrelink {

// The plain button look of the panels: the whole frame of the button takes clicks, and the
// content dims to 0.7 while pressed. No hover effect of its own.
class FullAreaButtonStyle {
public:
    static constexpr double pressedOpacity = 0.7;
    static void apply(QAbstractButton* button);
    // The opacity the button's content is drawn at now.
    static double opacity(const QAbstractButton* button);
};

} // namespace kestrelink
