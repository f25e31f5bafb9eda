#pragma once

#include "app/ui/AccentGradient.h"

#include <QWidget>

namespace kestrelink {

// The sparkles symbol, 18 px, filled with a gradient, optionally brightened.
class SparklesIcon : public QWidget {
    Q_OBJECT
public:
    explicit SparklesIcon(AccentGradient gradient, QWidget* parent = nullptr);

    // 0 draws the gradient as is; 0.15 lifts every colour a little towards white.
    void setBrightness(double brightness);
    double brightness() const { return m_brightness; }

    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AccentGradient m_gradient;
    double m_brightness = 0;
};

} // namespace kestrelink
