#pragma once

#include <QAbstractButton>

namespace kestrelink {

// An on/off switch for a settings row: a capsule track, green while on, with a round knob.
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(const QString& accessibleName, QWidget* parent = nullptr);

    // The track, and room round it for the focus ring.
    QSize sizeHint() const override { return {42, 26}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace kestrelink
