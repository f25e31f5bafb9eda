#pragma once

#include <QProxyStyle>

namespace kestrelink {

// The program's one look for the standard controls that it does not draw itself (push
// buttons such as "Add Provider" or "Test connection", menus, dialogs): Fusion over the dark
// palette, with push buttons drawn as the faint rounded capsules of the dark pages, and push
// and tool buttons, framed text fields, choice lists and check boxes wearing the focus ring
// while they have the keyboard focus. The desktop's own style and colours (a light theme, say)
// would otherwise draw them light inside the dark windows.
class DarkControlsStyle : public QProxyStyle {
    Q_OBJECT
public:
    DarkControlsStyle();

    static constexpr qreal buttonRadius = 6;
    // The corners of a text field's frame and of a check box's ring.
    static constexpr qreal fieldRadius = 4;
    // The capsule's fill and outline in each state.
    static QColor buttonFill(bool enabled, bool hovered, bool pressed);
    static QColor buttonBorder(bool hasFocus);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;

    // Makes this the application's style and the dark palette its palette, so that every
    // window (menus, dialogs and tooltips too, which take nothing from the window that opens
    // them) is dark whatever the desktop's theme.
    static void applyToApplication();

private:
    // Round a check box's box, room for the ring: drawn over the box's own edge it would not
    // stand out from it.
    static constexpr int checkRingRoom = 2;
    // Controls wear the focus ring while they have the keyboard focus and can be used.
    static bool showsFocus(const QStyleOption& option);
};

} // namespace kestrelink
