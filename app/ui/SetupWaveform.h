#pragma once

#include <QVariantAnimation>
#include <QVector>
#include <QWidget>

#include <memory>

namespace kestrelink {

namespace platform {
class MotionPreference;
}

// The microphone's input level as a row of 45 coloured bars that rise in an arch, highest in
// the middle. While a recording runs the bars follow the level; at rest they keep a low arch.
// Level changes glide over 0.12 s, unless the desktop asks for reduced motion.
class SetupWaveform : public QWidget {
    Q_OBJECT

public:
    static constexpr int barCount = 45;
    static constexpr int barWidth = 5;
    static constexpr int barSpacing = 5;
    static constexpr int rowHeight = 130;

    explicit SetupWaveform(QWidget* parent = nullptr);
    // Without `motion`, the desktop's own setting.
    SetupWaveform(double level, bool active, std::shared_ptr<platform::MotionPreference> motion,
                  QWidget* parent = nullptr);
    ~SetupWaveform() override;

    double level() const { return m_level; }
    bool active() const { return m_active; }
    void setLevel(double level);
    void setActive(bool active);

    // The height bar `index` settles at.
    static double targetHeight(int index, double level, bool active);
    // The heights drawn at this moment.
    const QVector<double>& displayedHeights() const { return m_shown; }
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

    // The one accessible element the row is: "Microphone input" or "Voice to text", and
    // whether audio is heard (its description).
    QString accessibleLabel() const;
    QString accessibleValue() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void moveTo(bool animated);
    void updateAccessibleTexts();

    std::shared_ptr<platform::MotionPreference> m_motion;
    double m_level = 0;
    bool m_active = false;
    QVector<double> m_from;
    QVector<double> m_to;
    QVector<double> m_shown;
    QVariantAnimation m_animation;
};

} // namespace kestrelink
