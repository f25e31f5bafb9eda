/*
 * Paints a horizontal progress bar as two capsules, a faint one for the whole track and a coloured
 * one over it for the reached part, and supplies the tints for it. setValue stores the raw value
 * with the earned flag and asks for a repaint. paintEvent reads both back and lets filledWidth
 * turn the value into pixels for the widget's current width, so a resize needs no new value.
 */
#include "app/setup/ProgressTrack.h"

#include "app/ui/SymbolIcon.h"
#include "core/progress/VoiceProgressTexts.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace kestrelink {

namespace ProgressPalette {

QColor mint(qreal opacity) { return QColor::fromRgbF(0.64f, 0.94f, 0.83f, float(opacity)); }
QColor sky(qreal opacity) { return QColor::fromRgbF(0.65f, 0.82f, 1.0f, float(opacity)); }
QColor amber(qreal opacity) { return QColor::fromRgbF(0.97f, 0.77f, 0.47f, float(opacity)); }

QLinearGradient gradient(const QRectF& rect)
{
    QLinearGradient gradient(rect.topLeft(), rect.topRight());
    gradient.setColorAt(0, mint());
    gradient.setColorAt(1, sky());
    return gradient;
}

} // namespace ProgressPalette

ProgressTrack::ProgressTrack(double value, bool earned, int height, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_earned(earned)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Progress"));
    // The members already hold these values; the call is here for the accessible description,
    // which is written in setValue.
    setValue(value, earned);
}

void ProgressTrack::setValue(double value, bool earned)
{
    m_value = value;
    m_earned = earned;
    setAccessibleDescription(VoiceProgressTexts(VoiceProgress{}).percentage(value));
    update();
}

double ProgressTrack::filledWidth(double value, double width)
{
    // The stored value is not clamped, so the limit is applied here: for a width of 200, 0.25
    // gives 50, 1.3 gives 200 and -0.2 gives 0.
    return std::clamp(value, 0.0, 1.0) * width;
}

void ProgressTrack::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal radius = height() / 2.0;
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(track, whiteAt(0.07));
    const double filled = filledWidth(m_value, width());
    if (filled <= 0)
        return;
    const QRectF bar(0, 0, filled, height());
    QPainterPath capsule;
    capsule.addRoundedRect(bar, radius, radius);
    if (m_earned) {
        // The gradient spans the reached part, not the track, so its right end is full sky at any
        // value.
        painter.fillPath(capsule, ProgressPalette::gradient(bar));
    } else {
        QLinearGradient sky(bar.topLeft(), bar.topRight());
        sky.setColorAt(0, ProgressPalette::sky(0.65));
        sky.setColorAt(1, ProgressPalette::sky());
        painter.fillPath(capsule, sky);
    }
}

} // namespace kestrelink
