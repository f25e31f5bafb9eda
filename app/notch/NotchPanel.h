#pragma once

#include <QColor>
#include <QPainterPath>
#include <QWidget>

#include <functional>

namespace kestrelink {

// The borderless window the notch surfaces live in, as wide as its screen and hung from its top
// edge. It draws the dark surface inside the current outline and nothing outside it. A panel
// that takes focus is a managed frameless tool window kept above the others; one that never
// does is an override-redirect window that the window manager leaves alone. Where nothing
// composites, the window is opaque and cut to the outline; otherwise it is translucent and only
// the outline takes clicks.
class NotchPanel : public QWidget {
    Q_OBJECT
public:
    explicit NotchPanel(bool takesFocus, bool compositing, QWidget* parent = nullptr);

    bool takesFocus() const { return m_takesFocus; }
    bool isCompositing() const { return m_compositing; }

    // What Escape does while the panel has the keyboard; without it Escape is swallowed.
    std::function<void()> onCancel;

    // The outline in window coordinates.
    void setOutline(const QPainterPath& outline);
    QPainterPath outline() const { return m_outline; }

    // The black gradient from the shape's top edge to its bottom edge, in window coordinates.
    void setSurface(const QList<QColor>& colours, qreal top, qreal bottom);
    QList<QColor> surfaceColours() const { return m_colours; }

Q_SIGNALS:
    // The panel drew a frame on screen.
    void framePainted();
    // The panel stopped being the window that has the keyboard.
    void resignedKey();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applyShape();

    bool m_takesFocus;
    bool m_compositing;
    QPainterPath m_outline;
    QList<QColor> m_colours;
    qreal m_surfaceTop = 0;
    qreal m_surfaceBottom = 1;
};

} // namespace kestrelink
