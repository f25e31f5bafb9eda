/*
 * Animates a field of coloured dots behind an icon, with a line of sample text below it. A timer
 * calls tick, which updates the line and asks the inner field widget to repaint; the field then
 * reads the hero's time and hands it to the static painter. Both the dots and the line are
 * computed from that one time value, so no animation state is carried from frame to frame. Showing
 * the widget starts the timer and hiding it stops it, and under reduced motion the time is fixed
 * at 0 and the timer stays off.
 */
#include "app/setup/SetupWelcomeHero.h"

#include "app/setup/SetupStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "platform/desktop/MotionPreference.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <array>

namespace kestrelink {

namespace {

// Orange, pink, purple, cyan and mint: the five bands from left to right.
const std::array<QColor, WelcomeHeroField::colourBands>& bandColours()
{
    // Built once, on first use. The order matters, since paintField uses a dot's band number as
    // the index into this array.
    static const std::array<QColor, WelcomeHeroField::colourBands> colours{
        SetupStyle::orange(), SetupStyle::pink(), SetupStyle::purple(), SetupStyle::cyan(), SetupStyle::mint()};
    return colours;
}

constexpr int kShadowRadius = 24;
constexpr int kShadowOffset = 8;

} // namespace

// The dot field with the icon in front, redrawn each frame.
class SetupWelcomeHero::Field : public QWidget {
public:
    Field(SetupWelcomeHero& hero, QWidget* parent)
        : QWidget(parent)
        , m_hero(hero)
    {
        setFixedHeight(fieldHeight);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_OpaquePaintEvent, false);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Drawing the shadow takes many fills, so the finished picture is cached and made again
        // when the device pixel ratio changes. The appIcon callback is therefore asked at those
        // moments and not on each frame. The picture is non-null even for an empty icon, so the
        // null test matters for the first paint.
        if (m_icon.isNull() || !qFuzzyCompare(m_iconRatio, devicePixelRatioF())) {
            m_iconRatio = devicePixelRatioF();
            m_icon = iconWithShadow(m_hero.m_appIcon ? m_hero.m_appIcon() : QIcon(), m_iconRatio);
        }
        QPainter painter(this);
        paintField(painter, size(), m_hero.time(), m_icon, m_dots);
    }

private:
    SetupWelcomeHero& m_hero;
    QPixmap m_icon;
    qreal m_iconRatio = 0;
    std::vector<WelcomeHeroField::Dot> m_dots;
};

SetupWelcomeHero::SetupWelcomeHero(std::function<QIcon()> appIcon, std::shared_ptr<platform::MotionPreference> motion,
                                   QWidget* parent, std::function<QDateTime()> clock)
    : QWidget(parent)
    , m_appIcon(std::move(appIcon))
    , m_motion(std::move(motion))
    , m_clock(std::move(clock))
{
    // An empty clock is replaced here, so time() can call m_clock without testing it.
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTimeUtc(); };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    m_field = new Field(*this, this);
    column->addWidget(m_field);

    auto* words = new QWidget(this);
    words->setFixedHeight(48);
    // One element for assistive tools: the alternating line means nothing read aloud.
    words->setAccessibleName(QStringLiteral("Speak naturally and turn your words into clear writing"));
    auto* lines = new QVBoxLayout(words);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(6);
    QLabel* lead = SetupStyle::secondary(QStringLiteral("You speak. Your words take shape."), SetupStyle::captionSize, words);
    lead->setAlignment(Qt::AlignHCenter);
    m_sample = SetupStyle::text(QString(), 17, words, QFont::Medium);
    m_sample->setAlignment(Qt::AlignHCenter);
    SetupStyle::setTextColor(m_sample, whiteAt(0.9));
    lines->addWidget(lead);
    lines->addWidget(m_sample);
    column->addWidget(words);

    m_timer.setInterval(WelcomeHeroField::frameIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &SetupWelcomeHero::tick);
    // Gives the label its text before the first show, so the layout does not start from an empty
    // line.
    m_sample->setText(WelcomeHeroField::sampleLine(time()));
}

SetupWelcomeHero::~SetupWelcomeHero() = default;

QWidget& SetupWelcomeHero::field()
{
    return *m_field;
}

double SetupWelcomeHero::time() const
{
    // A constant time makes every frame the same, which is what gives the still picture and the
    // fixed sample line.
    if (m_motion && m_motion->reducesMotion())
        return 0;
    return WelcomeHeroField::timeSinceReferenceDate(m_clock());
}

void SetupWelcomeHero::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Draws a current frame at once. Without it the line would wait for the first timeout, and
    // with reduced motion no timeout would come.
    tick();
    // A still ring while motion is reduced: no timer at all.
    if (!(m_motion && m_motion->reducesMotion()))
        m_timer.start();
}

void SetupWelcomeHero::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void SetupWelcomeHero::tick()
{
    // The preference is read on each tick, so turning on reduced motion while the hero is visible
    // stops the timer. The rest of this call still draws the final, still frame.
    if (m_motion && m_motion->reducesMotion())
        m_timer.stop();
    const QString line = WelcomeHeroField::sampleLine(time());
    // The text changes far less often than the dots move, and skipping an equal line spares the
    // label needless updates.
    if (m_sample->text() != line)
        m_sample->setText(line);
    m_field->update();
}

void SetupWelcomeHero::paintField(QPainter& painter, const QSizeF& size, double t, const QPixmap& icon,
                                  std::vector<WelcomeHeroField::Dot>& dots)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Fills the caller's vector, so its storage can be reused from one frame to the next.
    WelcomeHeroField::fillDots(dots, size.width(), size.height(), t);
    const auto& colours = bandColours();
    for (const WelcomeHeroField::Dot& dot : dots) {
        // Works on a copy, because the band colours are shared and each dot has its own opacity.
        QColor colour = colours[size_t(dot.band)];
        colour.setAlphaF(float(dot.opacity));
        painter.fillRect(QRectF(dot.x, dot.y, 3, 3), colour);
    }
    if (!icon.isNull()) {
        // Centring needs logical units: a picture of 312 pixels at ratio 2 counts as 156, which in
        // a field 215 high puts its top at 29.5.
        const QSizeF iconSize = icon.deviceIndependentSize();
        // The icon sits in the middle of its picture, the shadow around it.
        painter.drawPixmap(QPointF((size.width() - iconSize.width()) / 2, (size.height() - iconSize.height()) / 2),
                           icon);
    }
}

QPixmap SetupWelcomeHero::iconWithShadow(const QIcon& icon, qreal ratio)
{
    // Room for the shadow around the icon, which stays centred in the picture.
    const int margin = kShadowRadius + kShadowOffset;
    // The margin is 24 + 8 = 32 on each side, so the side is 92 + 64 = 156. At a ratio of 2 the
    // pixmap below holds 312 by 312 pixels.
    const int side = iconSize + 2 * margin;
    QPixmap picture(QSize(side, side) * ratio);
    // Set before the painter is opened, so that all drawing below uses logical coordinates and
    // fills the pixmap at any ratio.
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // A soft shadow of black at 40 %: rings that fade out over the blur radius.
    const QRectF iconRect(margin, margin, iconSize, iconSize);
    constexpr int steps = 12;
    // The shapes are filled from largest to smallest and overlap, so darkness builds up towards
    // the icon, where all twelve lie on top of one another.
    for (int step = steps; step >= 1; --step) {
        const qreal grow = kShadowRadius * step / qreal(steps);
        // The outermost step adds about 0.006 and the innermost about 0.068. The twelve values sum
        // to 0.44, and since they are blended over one another the result at the centre is
        // somewhat lower.
        const qreal alpha = 0.4 * (1.0 - step / qreal(steps + 1)) / steps * 2.2;
        QPainterPath ring;
        // Half of grow goes to each side, so the largest shape reaches 12 beyond the shifted icon.
        // Its lower edge is then at 32 + 92 + 8 + 12 = 144, inside the 156 of the picture.
        const QRectF r = iconRect.translated(0, kShadowOffset).adjusted(-grow / 2, -grow / 2, grow / 2, grow / 2);
        ring.addRoundedRect(r, 22 + grow / 2, 22 + grow / 2);
        painter.fillPath(ring, blackAt(alpha));
    }
    if (!icon.isNull())
        icon.paint(&painter, iconRect.toRect());
    return picture;
}

} // namespace kestrelink
