/*
 * Draws the small parts of the recording display: level bars, glow orb, spinner, elapsed time and
 * three kinds of button. A level enters through setLevel(): the bars turn it into target heights
 * that HudEasedHeights eases towards, and the orb turns it into an opacity for a glow painted by a
 * widget beneath it through paintGlows(). Spinner and elapsed time run on their own timers but
 * compute what they show from the clock, so a late tick causes no drift. Bars and spinner consult
 * hudReducesMotion() before they move.
 */
#include "app/dictation/RecordingHudParts.h"

#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "core/dictation/DictationHud.h"
#include "platform/desktop/MotionPreference.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace kestrelink {

namespace HudColors {

// Channels and opacity are fractions from 0 to 1, as fromRgbF() expects.
QColor fromRgb(const RgbColor& color, double opacity)
{
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue), float(opacity));
}

QColor accent(RecordingTheme theme)
{
    return fromRgb(accentColor(theme));
}

// The desktop palette's named colours in their dark-appearance shades.
QColor red() { return QColor(255, 69, 58); }
QColor orange() { return QColor(255, 159, 10); }
QColor purple() { return QColor(191, 90, 242); }
QColor green() { return QColor(48, 209, 88); }
QColor cyan() { return QColor(100, 210, 255); }
QColor lilac() { return accent(RecordingTheme::glow); }
QColor foreground() { return whiteAt(0.9); }
QColor cardBackground() { return fromRgb({0.055, 0.06, 0.07}); }

} // namespace HudColors

// Without a preference object, motion is allowed.
bool hudReducesMotion(const std::shared_ptr<platform::MotionPreference>& motion)
{
    return motion && motion->reducesMotion();
}

int layoutHeight(const QLayout* layout, int width)
{
    if (!layout)
        return 0;
    // Wrapped content gets taller as the width shrinks, so its size hint alone would give the
    // wrong height.
    return layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
}

// Takes the widget out of its parent at once but deletes it only when control returns to the event
// loop, so a widget can be retired from within its own signal handler. Once it has no parent,
// deleteLater() is what frees it.
void retire(QWidget* widget)
{
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

// -- Level bars ----------------------------------------------------------------------------------

HudLevelBars::Style HudLevelBars::style(RecordingTheme theme)
{
    const auto white = [](int) { return Qt::white; };
    switch (theme) {
    case RecordingTheme::minimal:
        return {10, 2, 2.5, white, std::nullopt};
    case RecordingTheme::spectrum:
        // The hue steps by 0.025 a bar, from 0.48 at bar 0 to 0.83 at bar 14.
        return {15, 3, 2.5,
                [](int i) { return QColor::fromHsvF(float(std::fmod(0.48 + 0.025 * i, 1.0)), 0.45f, 1.0f); },
                std::nullopt};
    case RecordingTheme::notch:
        return {7, 2, 2, white, std::nullopt};
    case RecordingTheme::classic: {
        const QColor accent = HudColors::accent(RecordingTheme::classic);
        // The colour is captured by value because the function outlives this call.
        return {12, 3, 2.5, [accent](int) { return accent; }, accent};
    }
    case RecordingTheme::glow:
    case RecordingTheme::live:
        break;
    }
    // With a count of 0 these themes draw no bars, and sizeHint() gives no width.
    return {0, 2, 2.5, white, std::nullopt};
}

// The start, shown and target heights begin equal, so the first paint needs no easing. Later
// targets must have the same length, because each step indexes all three lists by the length of
// the shown one.
HudEasedHeights::HudEasedHeights(QList<double> heights, double seconds,
                                 std::shared_ptr<platform::MotionPreference> motion, QWidget* owner)
    : QObject(owner)
    , m_owner(owner)
    , m_motion(std::move(motion))
    , m_from(heights)
    , m_shown(heights)
    , m_target(std::move(heights))
    , m_animation(new QVariantAnimation(this))
{
    // A single progress from 0 to 1 drives every bar. Halfway through, a bar going from 4 to 12
    // stands at 8.
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(int(seconds * 1000));
    m_animation->setEasingCurve(QEasingCurve::OutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double p = value.toDouble();
        QList<double> shown = m_shown;
        for (qsizetype i = 0; i < shown.size(); ++i)
            shown[i] = m_from[i] + (m_target[i] - m_from[i]) * p;
        // A restart begins where the bars stand: nothing to draw until the next step.
        if (shown == m_shown)
            return;
        m_shown = shown;
        m_owner->update();
    });
}

void HudEasedHeights::moveTo(const QList<double>& target)
{
    // Compared with the target, not the shown heights, so repeating a level does not restart an
    // easing under way.
    if (target == m_target)
        return;
    // start() does nothing on a running animation, so it has to be stopped first. With reduced
    // motion, a running easing would otherwise overwrite the heights set below.
    m_animation->stop();
    m_target = target;
    if (hudReducesMotion(m_motion)) {
        m_shown = target;
        m_owner->update();
        return;
    }
    // Starting from the shown heights avoids a jump when a new level interrupts an easing. Set
    // before start(), which can deliver its first step at once.
    m_from = m_shown;
    m_animation->start();
}

HudLevelBars::HudLevelBars(Style style, std::shared_ptr<platform::MotionPreference> motion, QWidget* parent)
    : QWidget(parent)
    , m_style(std::move(style))
{
    // Clicks pass through to whatever lies behind the bars.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Decoration: the time next to the bars says what the bars show.
    setAccessibleName(QString());
    // targetHeights() needs m_style, which is already set here. The helper is a child of this
    // widget and repaints it.
    m_heights = new HudEasedHeights(targetHeights(), animationSeconds, std::move(motion), this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QList<double> HudLevelBars::targetHeights() const
{
    QList<double> heights;
    heights.reserve(m_style.count);
    for (int i = 0; i < m_style.count; ++i)
        heights.append(DictationHud::levelBarHeight(i, m_level));
    return heights;
}

void HudLevelBars::setLevel(double level)
{
    // Stored first because targetHeights() reads it.
    m_level = level;
    m_heights->moveTo(targetHeights());
}

QSize HudLevelBars::sizeHint() const
{
    // Ten bars 2 wide with gaps of 2.5 take 20 + 22.5 = 42.5, rounded up to 43. The leading dot
    // adds its diameter of 5 and a gap of 8, which paintEvent() must match.
    double width = m_style.count * m_style.barWidth + std::max(0, m_style.count - 1) * m_style.spacing;
    if (m_style.leadingDot)
        width += 5 + 8;
    return {int(std::ceil(width)), int(height)};
}

void HudLevelBars::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double middle = rect().height() / 2.0;
    double x = (rect().width() - sizeHint().width()) / 2.0;
    if (m_style.leadingDot) {
        painter.setBrush(*m_style.leadingDot);
        painter.drawEllipse(QRectF(x, middle - 2.5, 5, 5));
        x += 5 + 8;
    }
    // Never more than half the bar's width, so narrow bars get round ends.
    const double radius = std::min(2.0, m_style.barWidth / 2);
    for (int i = 0; i < m_style.count; ++i) {
        // Each bar is centred on the middle line and grows both up and down. An index without a
        // height falls back to the resting one.
        const double h = m_heights->shown().value(i, DictationHud::restingBarHeight);
        painter.setBrush(m_style.colour(i));
        painter.drawRoundedRect(QRectF(x, middle - h / 2, m_style.barWidth, h), radius, radius);
        x += m_style.barWidth + m_style.spacing;
    }
}

// -- Glow orb ------------------------------------------------------------------------------------

HudGlowOrb::HudGlowOrb(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setLevel(0);
}

// The glow reaches beyond the orb's own rectangle, where the orb cannot paint, so a change
// repaints the parent around it. An unchanged opacity costs no repaint.
void HudGlowOrb::setLevel(double level)
{
    const double opacity = DictationHud::orbGlowOpacity(level);
    if (opacity == m_glowOpacity)
        return;
    m_glowOpacity = opacity;
    if (QWidget* below = parentWidget()) {
        // The same distance past the rim as the outer radius in paintGlows(); a smaller one would
        // leave stale edges of the glow.
        const int reach = int(std::ceil(2 * glowRadius));
        below->update(QRect(mapTo(below, QPoint()), size()).adjusted(-reach, -reach, reach, reach));
    }
}

// For the paint event of a widget that contains orbs at any depth. Positions are mapped into that
// widget's coordinates, and hidden orbs cast no glow.
void HudGlowOrb::paintGlows(QPainter& painter, const QWidget* widget)
{
    const auto orbs = widget->findChildren<HudGlowOrb*>();
    for (const HudGlowOrb* orb : orbs) {
        if (!orb->isVisible())
            continue;
        const QPointF centre = QRectF(QPointF(orb->mapTo(widget, QPoint())), QSizeF(orb->size())).center();
        const double inner = diameter / 2.0;
        const double outer = inner + 2 * glowRadius;
        QRadialGradient glow(centre, outer);
        QColor lilac = HudColors::lilac();
        lilac.setAlphaF(float(orb->glowOpacity()));
        // At an opacity of 0.6 the glow holds 0.6 out to the orb's rim, drops to 0.27 half a glow
        // radius further, and reaches 0 two glow radii past the rim.
        glow.setColorAt(0, lilac);
        glow.setColorAt(inner / outer, lilac);
        lilac.setAlphaF(float(orb->glowOpacity() * 0.45));
        glow.setColorAt((inner + glowRadius * 0.5) / outer, lilac);
        lilac.setAlphaF(0);
        glow.setColorAt(1, lilac);
        // Gives the caller its own pen and brush back.
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(centre, outer, outer);
        painter.restore();
    }
}

void HudGlowOrb::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centred on the top left corner, so the orb looks lit from there: white at the corner, lilac
    // 14.5 pixels away and dark violet from 29 on.
    QRadialGradient gradient(QPointF(0, 0), 29);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(0.5, HudColors::lilac());
    gradient.setColorAt(1, HudColors::fromRgb({0.38, 0.26, 0.68}));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRectF(0, 0, diameter, diameter));
}

// -- Spinner -------------------------------------------------------------------------------------

HudSpinner::HudSpinner(QColor colour, std::shared_ptr<platform::MotionPreference> motion, QWidget* parent)
    : QWidget(parent)
    , m_colour(colour)
    , m_motion(std::move(motion))
{
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(tickMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

// One turn a second, taken from the clock: 250 ms into a second gives 90 degrees. With reduced
// motion the arc rests with its start at twelve o'clock.
double HudSpinner::angle() const
{
    if (hudReducesMotion(m_motion))
        return -90;
    const double seconds = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    return std::fmod(seconds, 1.0) * 360.0;
}

// The timer runs only while the spinner is shown, and not at all with reduced motion.
void HudSpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!hudReducesMotion(m_motion))
        m_timer.start();
}

void HudSpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void HudSpinner::paintEvent(QPaintEvent*)
{
    // Catches a preference switched on while the spinner is visible: the next tick's paint stops
    // the timer and already draws the resting angle.
    if (m_timer.isActive() && hudReducesMotion(m_motion))
        m_timer.stop();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(angle());
    QPen pen(m_colour, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    // Clockwise from three o'clock over 72 % of the circle.
    const QRectF circle(-6, -6, 12, 12);
    // Qt counts arcs in sixteenths of a degree and takes negative spans as clockwise: 0.72 * 360 *
    // 16 = 4147.2, cut to 4147.
    painter.drawArc(circle, 0, -int(0.72 * 360 * 16));
}

// -- Elapsed time --------------------------------------------------------------------------------

HudElapsedTime::HudElapsedTime(const QDateTime& startedAt, bool listening, QWidget* parent)
    : QWidget(parent)
    , m_startedAt(startedAt)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    if (listening)
        row->addWidget(makeLabel(QStringLiteral("Listening"), 12, QFont::Medium, HudColors::foreground(), this));
    // Left empty here; refresh() fills it in.
    m_time = makeLabel(QString(), 12, QFont::Medium, whiteAt(0.7), this);
    m_time->setFont(panelFont(12, QFont::Medium));
    row->addWidget(m_time);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Recording"));
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &HudElapsedTime::refresh);
    m_timer.start();
    // Without this call the time would stay blank until the first tick, a second later.
    refresh();
}

QString HudElapsedTime::text() const
{
    return m_time->text();
}

// Works from the start time instead of counting ticks, so delayed ticks do not make the time fall
// behind.
void HudElapsedTime::refresh()
{
    const qint64 seconds = DictationHud::elapsedSeconds(m_startedAt, QDateTime::currentDateTime());
    m_time->setText(DictationHud::elapsedText(seconds));
    setAccessibleDescription(QStringLiteral("%1 seconds").arg(seconds));
}

// -- Buttons -------------------------------------------------------------------------------------

HudTextButton::HudTextButton(const QString& text, const QFont& font, const QColor& colour, const QString& symbol,
                             QWidget* parent)
    : QAbstractButton(parent)
    , m_colour(colour)
    , m_symbol(symbol)
    , m_symbolSize(font.pixelSize() + 1)
{
    setText(text);
    setFont(font);
    setAccessibleName(text);
    // A click does not take the keyboard focus from where the user is typing in this window.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

QSize HudTextButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    // The gap of 4 and the pixel of margin on each side must match paintEvent(), or the text is
    // cut off.
    if (!m_symbol.isEmpty())
        width += m_symbolSize + 4;
    return {width + 2, metrics.height() + 2};
}

void HudTextButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? FullAreaButtonStyle::pressedOpacity : 1.0);
    int x = 1;
    if (!m_symbol.isEmpty()) {
        const QPixmap symbol = SymbolIcon::pixmap(m_symbol, m_symbolSize, m_colour, devicePixelRatioF());
        painter.drawPixmap(QPointF(x, (height() - m_symbolSize) / 2.0), symbol);
        x += m_symbolSize + 4;
    }
    painter.setPen(m_colour);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

HudCapsuleButton::HudCapsuleButton(const QString& text, Look look, QWidget* parent)
    : QAbstractButton(parent)
    , m_look(std::move(look))
{
    setText(text);
    setFont(m_look.font);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
}

QSize HudCapsuleButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    // The symbol is a square 2 pixels smaller than the line height, followed by a gap of 5. Text
    // 40 wide and 15 high with paddings of 10 and 5 gives 40 + 13 + 5 + 20 = 78 by 25.
    if (!m_look.symbol.isEmpty())
        width += metrics.height() - 2 + 5;
    return {width + 2 * m_look.horizontalPadding, metrics.height() + 2 * m_look.verticalPadding};
}

// Only the drawn capsule takes clicks. In an 80 by 24 button the point (1, 1) lies about 15.6 from
// the centre of the corner's arc, beyond the radius of 12, and is ignored.
bool HudCapsuleButton::hitButton(const QPoint& pos) const
{
    const double radius = height() / 2.0;
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), radius, radius);
    return capsule.contains(pos);
}

void HudCapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? FullAreaButtonStyle::pressedOpacity : 1.0);
    const QRectF frame(rect());
    const double radius = frame.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_look.fill);
    painter.drawRoundedRect(frame, radius, radius);

    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    const int symbolSize = m_look.symbol.isEmpty() ? 0 : metrics.height() - 2;
    const int content = textWidth + (symbolSize ? symbolSize + 5 : 0);
    // Centres symbol and text as one block, also when a layout makes the button wider than its
    // hint.
    double x = (frame.width() - content) / 2;
    if (symbolSize) {
        const QPixmap symbol = SymbolIcon::pixmap(m_look.symbol, symbolSize, m_look.textColour, devicePixelRatioF());
        painter.drawPixmap(QPointF(x, (frame.height() - symbolSize) / 2), symbol);
        x += symbolSize + 5;
    }
    painter.setPen(m_look.textColour);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, textWidth + 1, frame.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

HudCircleButton::HudCircleButton(const QString& symbol, QSize frame, Look look, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_frame(frame)
    , m_look(std::move(look))
{
    setFixedSize(frame);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
}

HudCircleButton::HudCircleButton(const QString& symbol, int diameter, QWidget* parent)
    : HudCircleButton(symbol, QSize(diameter, diameter), {9, HudColors::foreground(), whiteAt(0.09)}, parent)
{
}

void HudCircleButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isDown() ? FullAreaButtonStyle::pressedOpacity : 1.0);
    if (m_look.circleFill) {
        // The shorter side sets the circle: a 30 by 20 frame gets one 20 across, 5 pixels in from
        // the left. Without a fill only the symbol is drawn.
        const double diameter = std::min(width(), height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(*m_look.circleFill);
        painter.drawEllipse(QRectF((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter));
    }
    const int size = m_look.symbolSize;
    const QPixmap symbol = SymbolIcon::pixmap(m_symbol, size, m_look.symbolColour, devicePixelRatioF());
    painter.drawPixmap(QPointF((width() - size) / 2.0, (height() - size) / 2.0), symbol);
}

} // namespace kestrelink
