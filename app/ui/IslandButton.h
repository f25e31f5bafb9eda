#pragma once

#include <QAbstractButton>

namespace kestrelink {

// The capsule buttons of the panel's result actions: `prominent` is the light capsule with a
// black label (Insert), `quiet` the faint one with a white label (Regenerate, Copy).
class IslandButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { prominent, quiet };

    IslandButton(Style style, const QString& title, QWidget* parent = nullptr);

    Style style() const { return m_style; }
    bool isHovered() const { return m_hovered; }
    // The look now, from the style, the enabled flag, the hover and the press.
    QColor labelColor() const;
    QColor backgroundColor() const; // the quiet capsule's fill
    double contentOpacity() const;
    double brightness() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Style m_style;
    bool m_hovered = false;
};

} // namespace kestrelink
