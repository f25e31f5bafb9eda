#pragma once

#include "core/setup/WelcomeHeroField.h"

#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace kestrelink {

namespace platform {
class MotionPreference;
}

// The welcome stage's hero: the application icon in a ring of coloured dots whose waves run
// outward, above a line that alternates between spoken words and the cleaned-up sentence. It
// redraws ten times a second at most, and stands still while the desktop reduces motion.
class SetupWelcomeHero : public QWidget {
    Q_OBJECT
public:
    static constexpr int fieldHeight = 215;
    static constexpr int iconSize = 92;

    // `appIcon` gives the icon as chosen now; `clock` the current time (the system's when empty).
    SetupWelcomeHero(std::function<QIcon()> appIcon, std::shared_ptr<platform::MotionPreference> motion,
                     QWidget* parent = nullptr, std::function<QDateTime()> clock = {});
    ~SetupWelcomeHero() override;

    // The time the hero draws: seconds since 2001-01-01, 0 while motion is reduced.
    double time() const;
    bool isAnimating() const { return m_timer.isActive(); }
    QLabel& sampleLine() { return *m_sample; }
    QWidget& field();

    // One frame of the dot field and the icon, as the hero paints it; `dots` is scratch space
    // kept between frames.
    static void paintField(QPainter& painter, const QSizeF& size, double t, const QPixmap& iconWithShadow,
                           std::vector<WelcomeHeroField::Dot>& dots);
    // The icon at its size with its soft shadow below, made once per icon.
    static QPixmap iconWithShadow(const QIcon& icon, qreal devicePixelRatio);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Field;
    void tick();

    std::function<QIcon()> m_appIcon;
    std::shared_ptr<platform::MotionPreference> m_motion;
    std::function<QDateTime()> m_clock;
    Field* m_field;
    QLabel* m_sample;
    QTimer m_timer;
};

} // namespace kestrelink
