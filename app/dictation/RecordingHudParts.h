#pragma once

#include "core/dictation/RecordingTheme.h"

#include <QAbstractButton>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPainter;
class QLayout;
class QVariantAnimation;

namespace kestrelink {

namespace platform {
class MotionPreference;
}

// The colours of the recording display, which is always drawn dark.
namespace HudColors {
QColor fromRgb(const RgbColor& color, double opacity = 1);
QColor accent(RecordingTheme theme);
QColor red();
QColor orange();
QColor purple();
QColor green();
QColor cyan();
// The glow theme's accent.
QColor lilac();
// The default text colour of the theme surfaces: white at 90 %.
QColor foreground();
QColor cardBackground();
} // namespace HudColors

// Whether the desktop asks for still pictures now; no preference means it does not.
bool hudReducesMotion(const std::shared_ptr<platform::MotionPreference>& motion);

// Bar heights that ease to new targets over a fixed time (out-quad), or jump there while the
// desktop reduces motion; the owning widget is redrawn at each step that changes them.
class HudEasedHeights : public QObject {
    Q_OBJECT
public:
    HudEasedHeights(QList<double> heights, double seconds, std::shared_ptr<platform::MotionPreference> motion,
                    QWidget* owner);
    void moveTo(const QList<double>& target);
    const QList<double>& shown() const { return m_shown; }
    const QList<double>& target() const { return m_target; }

private:
    QWidget* m_owner;
    std::shared_ptr<platform::MotionPreference> m_motion;
    QList<double> m_from;
    QList<double> m_shown;
    QList<double> m_target;
    QVariantAnimation* m_animation;
};

// The level bars of the cards and the notch band: a row of rounded bars whose heights follow
// the input level, easing to a new level over 0.07 s unless motion is reduced.
class HudLevelBars : public QWidget {
    Q_OBJECT
public:
    struct Style {
        int count = 0;
        double barWidth = 2;
        double spacing = 2.5;
        std::function<QColor(int index)> colour;
        // The classic theme's 5 × 5 dot ahead of the bars.
        std::optional<QColor> leadingDot;
    };
    static Style style(RecordingTheme theme);
    static constexpr double height = 24;
    static constexpr double animationSeconds = 0.07;

    HudLevelBars(Style style, std::shared_ptr<platform::MotionPreference> motion, QWidget* parent = nullptr);

    void setLevel(double level);
    double level() const { return m_level; }
    int barCount() const { return m_style.count; }
    double barWidth() const { return m_style.barWidth; }
    QColor barColour(int index) const { return m_style.colour(index); }
    // The heights the bars settle at for the current level, and those drawn right now.
    QList<double> targetHeights() const;
    QList<double> shownHeights() const { return m_heights->shown(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    double m_level = 0;
    HudEasedHeights* m_heights;
};

// The glow theme's orb: a lilac sphere whose glow grows with the level. The glow reaches
// beyond the orb, so the widget below draws it (paintGlow) before the orb is drawn on top.
class HudGlowOrb : public QWidget {
    Q_OBJECT
public:
    static constexpr int diameter = 27;
    static constexpr double glowRadius = 9;
    explicit HudGlowOrb(QWidget* parent = nullptr);
    void setLevel(double level);
    double glowOpacity() const { return m_glowOpacity; }
    QSize sizeHint() const override { return {diameter, diameter}; }
    // Draws the glow of every orb among `widget`'s children, in `widget`'s coordinates.
    static void paintGlows(QPainter& painter, const QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_glowOpacity = 0;
};

// The spinner while a dictation is transcribed: an open arc turning once a second, redrawn at
// most 20 times a second while visible; standing at −90° when motion is reduced.
class HudSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int tickMilliseconds = 50;
    HudSpinner(QColor colour, std::shared_ptr<platform::MotionPreference> motion, QWidget* parent = nullptr);
    double angle() const;
    bool isTurning() const { return m_timer.isActive(); }
    QSize sizeHint() const override { return {14, 14}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QColor m_colour;
    std::shared_ptr<platform::MotionPreference> m_motion;
    QTimer m_timer;
};

// The running time of a recording, redrawn every second: "Listening" (glow only) and m:ss.
class HudElapsedTime : public QWidget {
    Q_OBJECT
public:
    HudElapsedTime(const QDateTime& startedAt, bool listening, QWidget* parent = nullptr);
    QString text() const;
    bool isTicking() const { return m_timer.isActive(); }

private:
    void refresh();

    QDateTime m_startedAt;
    QLabel* m_time;
    QTimer m_timer;
};

// The buttons below draw the full-area button look themselves (the whole frame takes clicks,
// the face at 0.7 while pressed): a graphics effect of their own would not be drawn inside a
// card that casts a shadow.

// A flat button: an optional symbol and a text in one colour.
class HudTextButton : public QAbstractButton {
    Q_OBJECT
public:
    HudTextButton(const QString& text, const QFont& font, const QColor& colour, const QString& symbol = {},
                  QWidget* parent = nullptr);
    QColor colour() const { return m_colour; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_colour;
    QString m_symbol;
    int m_symbolSize;
};

// A capsule filled in one colour with an optional symbol and a text in another.
class HudCapsuleButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        QFont font;
        QColor fill;
        QColor textColour;
        int horizontalPadding = 14;
        int verticalPadding = 9;
        QString symbol;
    };
    HudCapsuleButton(const QString& text, Look look, QWidget* parent = nullptr);
    const Look& look() const { return m_look; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    Look m_look;
};

// A symbol centred in its frame, on a faint circle when it has a fill: the cards' stop and
// dismiss button and the live panel's close button.
class HudCircleButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        int symbolSize = 9;
        QColor symbolColour;
        // None: the symbol alone.
        std::optional<QColor> circleFill;
    };
    HudCircleButton(const QString& symbol, QSize frame, Look look, QWidget* parent = nullptr);
    // The cards' button: a 9-pixel symbol on a circle of white at 9 % as wide as `diameter`.
    HudCircleButton(const QString& symbol, int diameter, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return m_frame; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QSize m_frame;
    Look m_look;
};

// The height `layout` wants at `width`, its margins included.
int layoutHeight(const QLayout* layout, int width);

// Takes a part off the display at once and deletes it once the event that led here has been
// handled: a button in it may still be reporting the click that replaced it.
void retire(QWidget* widget);

} // namespace kestrelink
