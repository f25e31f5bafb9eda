/*
 * Draws a row of bars whose heights follow an input level and ease towards new heights. setLevel
 * and setActive store the new state and call moveTo, which works out the target heights and then
 * either starts a 0-to-1 animation or jumps. While it runs, each tick blends m_from and m_to into
 * m_shown, the heights that paintEvent reads. Both setters refresh the accessible texts
 * afterwards.
 */
#include "app/ui/SetupWaveform.h"

#include "platform/desktop/GnomeMotionPreference.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace kestrelink {

namespace {

constexpr double kRestingRise = 18;
constexpr double kActiveRise = 110;
constexpr double kFloor = 5;
constexpr double kCornerRadius = 2;
constexpr double kHeardThreshold = 0.06;
constexpr int kGlideMs = 120;

// The five colours of the row, nine bars each, from left to right: orange, pink, purple,
// cyan, mint. Brighter shades on a dark background.
QColor barColor(int index, bool dark)
{
    static const QColor onDark[] = {QColor(255, 159, 10), QColor(255, 55, 95), QColor(191, 90, 242),
                                    QColor(100, 210, 255), QColor(102, 212, 207)};
    static const QColor onLight[] = {QColor(255, 149, 0), QColor(255, 45, 85), QColor(175, 82, 222),
                                     QColor(50, 173, 230), QColor(0, 199, 190)};
    // Bars 0 to 8 give group 0, bar 9 gives 1 and bar 44 gives 4. The clamp keeps an index beyond
    // the row inside the arrays.
    const int group = std::clamp(index / 9, 0, 4);
    return dark ? onDark[group] : onLight[group];
}

} // namespace

SetupWaveform::SetupWaveform(QWidget* parent) : SetupWaveform(0, false, nullptr, parent) {}

SetupWaveform::SetupWaveform(double level, bool active,
                             std::shared_ptr<platform::MotionPreference> motion, QWidget* parent)
    : QWidget(parent)
    , m_motion(motion ? std::move(motion) : std::make_shared<platform::GnomeMotionPreference>())
    , m_level(level)
    , m_active(active)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_animation.setDuration(kGlideMs);
    m_animation.setEasingCurve(QEasingCurve::OutCubic);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    connect(&m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        for (int i = 0; i < barCount; ++i)
            m_shown[i] = m_from[i] + (m_to[i] - m_from[i]) * t;
        update();
    });
    // moveTo copies m_shown into m_from, so it needs its full length first. The jump that follows
    // puts the bars in place without a glide.
    m_shown.resize(barCount);
    moveTo(false);
    updateAccessibleTexts();
}

SetupWaveform::~SetupWaveform() = default;

double SetupWaveform::targetHeight(int index, double level, bool active)
{
    // The +1 on both sides keeps the sine above zero at the ends. Bar 22 gets sin(pi * 23 / 46) =
    // 1, so an arch of 1; bar 0 gets about 0.30. At rest the middle bar is 5 + 18 = 23 high, and
    // active at level 1 it is 5 + 110 = 115. An active level of 0 leaves all bars at the floor of
    // 5.
    const double arch = 0.25 + 0.75 * std::sin(std::numbers::pi * double(index + 1) / double(barCount + 1));
    return active ? kFloor + level * arch * kActiveRise : kFloor + arch * kRestingRise;
}

void SetupWaveform::setLevel(double level)
{
    // A repeated level leaves a running glide alone instead of restarting it.
    if (level == m_level)
        return;
    m_level = level;
    // Only level changes glide; the desktop may ask for no motion at all.
    moveTo(!m_motion->reducesMotion());
    updateAccessibleTexts();
}

void SetupWaveform::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    moveTo(false);
    updateAccessibleTexts();
}

void SetupWaveform::moveTo(bool animated)
{
    // Stopping first keeps the old glide from ticking into the new arrays. The new one starts from
    // what is on screen: a bar caught at 45 on its way from 20 to 60 moves on from 45.
    m_animation.stop();
    m_from = m_shown;
    m_to.resize(barCount);
    for (int i = 0; i < barCount; ++i)
        m_to[i] = targetHeight(i, m_level, m_active);
    if (animated && m_from.size() == barCount) {
        m_animation.start();
        return;
    }
    m_shown = m_to;
    update();
}

QString SetupWaveform::accessibleLabel() const
{
    return m_active ? QStringLiteral("Microphone input") : QStringLiteral("Voice to text");
}

QString SetupWaveform::accessibleValue() const
{
    if (!m_active)
        return {};
    // The comparison is strict, so a level of exactly 0.06 still reads as quiet.
    return m_level > kHeardThreshold ? QStringLiteral("Audio detected") : QStringLiteral("Quiet");
}

void SetupWaveform::updateAccessibleTexts()
{
    setAccessibleName(accessibleLabel());
    setAccessibleDescription(accessibleValue());
}

QSize SetupWaveform::sizeHint() const
{
    // 45 bars of 5 and 44 gaps of 5 make 445 px.
    return {barCount * barWidth + (barCount - 1) * barSpacing, rowHeight};
}

QSize SetupWaveform::minimumSizeHint() const
{
    return sizeHint();
}

void SetupWaveform::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    const double rowWidth = sizeHint().width();
    // In a widget narrower than the row the bars start at 0 and the right end is cut off.
    const double left = std::max(0.0, (width() - rowWidth) / 2);
    const double middle = height() / 2.0;
    for (int i = 0; i < barCount; ++i) {
        // Bars grow both ways from the middle line, capped at the widget's height.
        const double h = std::min<double>(m_shown[i], height());
        const QRectF bar(left + i * (barWidth + barSpacing), middle - h / 2, barWidth, h);
        QPainterPath path;
        path.addRoundedRect(bar, kCornerRadius, kCornerRadius);
        painter.fillPath(path, barColor(i, dark));
    }
}

} // namespace kestrelink
