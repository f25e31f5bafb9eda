#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QWidget>

#include <optional>

namespace kestrelink {

// A rounded rectangle behind its children: a fill, and optionally a one-pixel outline drawn
// with a gradient from the top-leading to the bottom-trailing corner.
class RoundedBox : public QWidget {
    Q_OBJECT
public:
    RoundedBox(QColor fill, qreal radius, QWidget* parent = nullptr);

    void setFill(const QColor& fill);
    QColor fill() const { return m_fill; }
    void setOutline(const QColor& from, const QColor& to);
    std::optional<std::pair<QColor, QColor>> outline() const { return m_outline; }
    // For a box that frames a control of no frame of its own: the focus ring, while that
    // control has the keyboard focus.
    void setFocusRing(bool shown);
    bool showsFocusRing() const { return m_focusRing; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool drawsAnything() const { return m_fill.alpha() > 0 || m_outline || m_focusRing; }

    QColor m_fill;
    qreal m_radius;
    std::optional<std::pair<QColor, QColor>> m_outline;
    bool m_focusRing = false;
};

} // namespace kestrelink
