/*
 * Paints a checkable button as a sliding switch, with position and colours worked out from the
 * button's state at each paint, so no copy of that state is kept here.
 */
#include "app/settings/ToggleSwitch.h"

#include "app/ui/FocusRing.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/SystemColors.h"

#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

ToggleSwitch::ToggleSwitch(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setAccessibleName(accessibleName);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::toggled, this, qOverload<>(&QWidget::update));
}

void ToggleSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 3-pixel margin leaves room for the focus ring: at the hinted 42 by 26 the track is 36 by
    // 20.
    const QRectF track = QRectF(rect()).adjusted(3, 3, -3, -3);
    QColor fill = isChecked() ? systemColor(SystemColor::green) : whiteAt(0.18);
    if (!isEnabled())
        fill.setAlphaF(fill.alphaF() * 0.5f);
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(capsule, fill);
    const qreal knob = track.height() - 4;
    // With that track the knob is 16 wide, and its left edge sits at 5 when off and 21 when on.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? whiteAt(0.8) : Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    // Round the track, over the page: it stands out whatever the track's colour.
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), height() / 2.0);
}

} // namespace kestrelink
