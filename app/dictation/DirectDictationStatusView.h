#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QVariantAnimation;

namespace kestrelink {

namespace platform {
class MotionPreference;
}

class DirectDictationController;
class HudEasedHeights;

// The status strip's six-bar level meter: bars in red, orange and violet that rest faded
// below the silence threshold and otherwise rise with the level.
class EqualizerWave : public QWidget {
    Q_OBJECT
public:
    static constexpr int barCount = 6;
    static constexpr double animationSeconds = 0.035;

    explicit EqualizerWave(std::shared_ptr<platform::MotionPreference> motion, QWidget* parent = nullptr);

    void setLevel(double level);
    double level() const { return m_level; }
    // Height and opacity each bar settles at for the current level.
    QList<double> targetHeights() const;
    QList<double> targetOpacities() const;
    QSize sizeHint() const override { return {36, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_level = 0;
    HudEasedHeights* m_heights;
};

// The compact status strip of a dictation: the level and the running time while it records,
// a spinner while it transcribes, "Inserted" when done, and the failure with its retry and
// open buttons. It follows the controller and reports its height to its host whenever that
// changes.
class DirectDictationStatusView : public QWidget {
    Q_OBJECT
public:
    DirectDictationStatusView(DirectDictationController& controller, std::function<void(double)> onContentHeightChange,
                              std::shared_ptr<platform::MotionPreference> motion, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void rebuild();
    QWidget* buildRecordingRow();
    QWidget* buildTranscribingRow();
    QWidget* buildCompletedLabel();
    QWidget* buildErrorColumn();
    void reportHeight();

    QPointer<DirectDictationController> m_controller;
    std::function<void(double)> m_onContentHeightChange;
    std::shared_ptr<platform::MotionPreference> m_motion;
    QPointer<QWidget> m_content;
    QPointer<EqualizerWave> m_wave;
    int m_reportedHeight = -1;
};

} // namespace kestrelink
