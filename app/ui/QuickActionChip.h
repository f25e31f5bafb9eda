#pragma once

#include "core/assistant/ButtonColor.h"

#include <QAbstractButton>
#include <QColor>
#include <QVariantAnimation>

#include <optional>

namespace kestrelink {

// One quick-action button as the assistant offers it: an optional number badge, the
// action's symbol and its name on a rounded chip tinted with the action's colour. A colour
// named exactly "Default" draws the neutral chip, whatever its values. The chip grows a
// little under the pointer, shrinks while pressed, and a coloured chip casts a glow while
// hovered; the widget keeps room around the chip for both. Clicking it emits `clicked`.
class QuickActionChip : public QAbstractButton {
    Q_OBJECT
public:
    // The colours of one state of the chip; a shadow of alpha 0 is none.
    struct Look {
        QColor text;
        QColor fill;
        QColor border;
        QColor shadow;

        friend bool operator==(const Look&, const Look&) = default;
    };
    static Look look(const ButtonColor& color, bool hovered);
    // Pressing wins over hovering.
    static double scale(bool hovered, bool pressed);
    // The room kept on every side of the chip for its glow.
    static constexpr int shadowRadius = 8;

    QuickActionChip(const QString& label, const QString& icon, const ButtonColor& color,
                    std::optional<int> shortcutNumber, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setIcon(const QString& icon);
    void setButtonColor(const ButtonColor& color);
    void setShortcutNumber(std::optional<int> number);

    QString label() const { return m_label; }
    QString icon() const { return m_icon; }
    ButtonColor buttonColor() const { return m_color; }
    std::optional<int> shortcutNumber() const { return m_shortcutNumber; }
    bool isHovered() const { return m_hovered; }
    // The text of the number badge; empty when there is none.
    QString badgeText() const;
    // Where the chip itself lies inside the widget, before scaling.
    QRectF chipRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovered(bool hovered);
    QSizeF chipSize() const;
    void contentChanged();

    QString m_label;
    QString m_icon;
    ButtonColor m_color;
    std::optional<int> m_shortcutNumber;
    bool m_hovered = false;
    // 0 at rest, 1 fully hovered (may overshoot a little, as a spring does) and fully pressed.
    QVariantAnimation m_hoverAnimation;
    QVariantAnimation m_pressAnimation;
};

} // namespace kestrelink
