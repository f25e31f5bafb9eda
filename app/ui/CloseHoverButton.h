#pragma once

#include <QAbstractButton>

#include <functional>

namespace kestrelink {

// The panel's round close control: faint until the pointer is over it.
class CloseHoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CloseHoverButton(std::function<void()> action, QWidget* parent = nullptr);

    bool isHovered() const { return m_hovered; }
    QColor symbolColor() const;
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_hovered = false;
};

} // namespace kestrelink
