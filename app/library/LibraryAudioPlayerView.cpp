/*
 * Puts a bar of controls in front of a LibraryAudioPlayer that lives only from appear() to
 * disappear(), which follow the bar being shown and hidden. The controls outlive the player, so
 * each handler checks m_player before it passes on a click, a speed or a slider move. In the other
 * direction the player's stateChanged and positionChanged signals run updateState() and
 * updatePosition(), which write the player's values into the controls. While the slider is held
 * down, both leave its range and value alone, so that playback does not pull the handle away from
 * the pointer.
 */
#include "app/library/LibraryAudioPlayerView.h"

#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolButton.h"
#include "app/ui/SymbolIcon.h"
#include "core/library/LibraryAudioPlayer.h"
#include "core/meetings/ElapsedTime.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QShowEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <cmath>

namespace kestrelink {

namespace {

// Slider values are milliseconds.
constexpr double kSliderUnits = 1000;

// The play button takes clicks on its round face only.
class RoundSymbolButton : public SymbolButton {
public:
    using SymbolButton::SymbolButton;

protected:
    // A point counts when its distance from the centre is at most half the width, which takes the
    // button to be square. At 30 by 30 the radius is 15: the point (15, 1) lies about 14 away and
    // hits, the corner (0, 0) about 21 away and misses.
    bool hitButton(const QPoint& pos) const override
    {
        const QPointF centre = QRectF(rect()).center();
        return std::hypot(pos.x() - centre.x(), pos.y() - centre.y()) <= width() / 2.0;
    }
};

// A press anywhere on the groove puts the handle there and drags it from there, as a timeline
// does; Qt's slider would only step a page towards the press.
class TimelineSlider : public QSlider {
public:
    using QSlider::QSlider;

protected:
    // The handle is moved under the pointer before the base class sees the press. QSlider then
    // finds the press on the handle and starts an ordinary drag, with sliderPressed, sliderMoved
    // and sliderReleased. An empty range has nowhere to move to, and other mouse buttons go
    // straight to the base class.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            // A press on the handle itself moves nothing, so taking it off centre does not make
            // the position jump.
            if (!handle.contains(event->position().toPoint())) {
                // The handle's left edge can travel only the groove's width less its own, and half
                // the handle is taken off to centre it on the pointer. With a groove of 212 at x 0
                // and a handle of 12 the span is 200; a press at x 106 gives 100, the middle, so
                // 30000 in a range of 0 to 60000. Positions beyond either end give the minimum or
                // maximum.
                const int span = groove.width() - handle.width();
                const int at = event->position().toPoint().x() - groove.x() - handle.width() / 2;
                setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), at, span));
            }
        }
        QSlider::mousePressEvent(event);
    }
};

QColor buttonColor(bool enabled)
{
    return enabled ? whiteAt(0.9) : whiteAt(0.3);
}

} // namespace

// No player is made here; that waits for the first show. The state and the engine are kept as
// references and have to outlive the bar, while the clock factory is kept to give each new player
// a clock of its own.
LibraryAudioPlayerView::LibraryAudioPlayerView(QStringList sources, LibraryViewState& state,
                                               AudioPlaybackEngine& engine, QWidget* parent,
                                               ClockFactory makeClock)
    : QWidget(parent)
    , m_sources(std::move(sources))
    , m_state(state)
    , m_engine(engine)
    , m_makeClock(std::move(makeClock))
{
    setFont(panelFont(11));
    // A click on the bar gives it the keyboard, so that Space plays and pauses.
    setFocusPolicy(Qt::ClickFocus);
    setAccessibleName(QStringLiteral("Audio player"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 10, 20, 10);
    row->setSpacing(12);

    m_play = new RoundSymbolButton(QStringLiteral("play.fill"), 13, buttonColor(false), this);
    m_play->setFixedSize(30, 30);
    m_back = new SymbolButton(QStringLiteral("gobackward.15"), 20, buttonColor(false), this);
    m_back->setAccessibleName(QStringLiteral("Back 15 seconds"));
    m_forward = new SymbolButton(QStringLiteral("goforward.15"), 20, buttonColor(false), this);
    m_forward->setAccessibleName(QStringLiteral("Forward 15 seconds"));

    m_speed = new QToolButton(this);
    m_speed->setFixedWidth(48);
    m_speed->setPopupMode(QToolButton::InstantPopup);
    m_speed->setToolTip(QStringLiteral("Playback speed"));
    m_speed->setAccessibleName(QStringLiteral("Playback speed"));
    m_speed->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; color: white; }"
                                          " QToolButton::menu-indicator { image: none; width: 0; }"));
    auto* speeds = new QMenu(m_speed);
    speeds->setAccessibleName(m_speed->accessibleName());
    DarkAppearance::apply(speeds);
    // One speed of several: the current one is checked, so that a screen reader says which.
    auto* choices = new QActionGroup(speeds);
    for (const float speed : LibraryAudioPlayer::speeds()) {
        // The menu outlives the player, hence the check at the time of the click rather than when
        // the menu is built.
        QAction* item = speeds->addAction(LibraryAudioPlayer::speedLabel(speed), this, [this, speed] {
            if (m_player)
                m_player->setSpeed(speed);
        });
        item->setCheckable(true);
        // updateState() reads the speed back from here to find the item to check.
        item->setData(speed);
        choices->addAction(item);
    }
    m_speed->setMenu(speeds);
    // The style sheet leaves out the style's focus mark.
    FocusRing::showOn(*m_speed, 6);
    m_speed->setText(LibraryAudioPlayer::speedLabel(1.0f));

    // The two time labels and the slider share one parent, so that a single call can hide them
    // all. The error label has the same stretch in the row and takes over their space when it
    // shows.
    m_timeline = new QWidget(this);
    auto* timeline = new QHBoxLayout(m_timeline);
    timeline->setContentsMargins(0, 0, 0, 0);
    timeline->setSpacing(12);
    m_positionLabel = makeLabel(formatElapsed(0), 11, QFont::Normal, Qt::white, m_timeline);
    m_slider = new TimelineSlider(Qt::Horizontal, m_timeline);
    m_slider->setAccessibleName(QStringLiteral("Audio position"));
    // In milliseconds, like the values: 5 s for a single step and 15 s for a page, the same length
    // as the jump buttons name.
    m_slider->setSingleStep(5000);
    m_slider->setPageStep(15000);
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: rgba(255, 255, 255, 46); }"
        " QSlider::sub-page:horizontal { border-radius: 2px; background: rgba(255, 255, 255, 191); }"
        " QSlider::handle:horizontal { width: 12px; margin: -4px 0; border-radius: 6px; background: white; }"
        " QSlider::sub-page:horizontal:disabled { background: rgba(255, 255, 255, 46); }"
        " QSlider::handle:horizontal:disabled { background: rgba(255, 255, 255, 90); }"));
    // Tall enough for the focus ring to pass above and below the handle.
    m_slider->setFixedHeight(24);
    FocusRing::showOn(*m_slider, 8);
    m_durationLabel = makeLabel(formatElapsed(0), 11, QFont::Normal, DarkAppearance::secondaryText(), m_timeline);
    timeline->addWidget(m_positionLabel);
    timeline->addWidget(m_slider, 1);
    timeline->addWidget(m_durationLabel);
    m_errorLabel = makeLabel(QString(), 12, QFont::Normal, DarkAppearance::secondaryText(), this);
    m_errorLabel->hide();

    row->addWidget(m_play);
    row->addWidget(m_back);
    row->addWidget(m_forward);
    row->addWidget(m_speed);
    row->addWidget(m_timeline, 1);
    row->addWidget(m_errorLabel, 1);

    connect(m_play, &QAbstractButton::clicked, this, [this] {
        if (m_player)
            m_player->togglePlayback();
    });
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        if (m_player)
            m_player->skipBack();
    });
    connect(m_forward, &QAbstractButton::clicked, this, [this] {
        if (m_player)
            m_player->skipForward();
    });
    // Scrubbing is announced before the first position is passed on. That position has to be sent
    // here, because a press on the groove moves the handle before the slider counts as down, and
    // sliderMoved is emitted only while it is down.
    connect(m_slider, &QSlider::sliderPressed, this, [this] {
        if (!m_player)
            return;
        m_player->scrubbingChanged(true);
        m_player->scrubTo(m_slider->sliderPosition() / kSliderUnits);
    });
    // Dragging to 12500 scrubs to 12.5 s.
    connect(m_slider, &QSlider::sliderMoved, this, [this](int value) {
        if (m_player)
            m_player->scrubTo(value / kSliderUnits);
    });
    // No position goes along: the last one was already sent by the press or by a move.
    connect(m_slider, &QSlider::sliderReleased, this, [this] {
        if (m_player)
            m_player->scrubbingChanged(false);
    });
    // Keys move the position as jumps do.
    connect(m_slider, &QAbstractSlider::actionTriggered, this, [this](int action) {
        // SliderMove is also what setSliderPosition() triggers, for a press on the groove and for
        // drags, and those already reach the player as scrubbing; without the test they would seek
        // as well. The signal comes before value() changes, so the new place is read from
        // sliderPosition().
        if (m_player && action != QAbstractSlider::SliderMove && !m_slider->isSliderDown())
            m_player->seek(m_slider->sliderPosition() / kSliderUnits);
    });
    // With no player yet, this puts the controls into their disabled state.
    updateState();
}

LibraryAudioPlayerView::~LibraryAudioPlayerView()
{
    // Runs while the child widgets still exist, as disappear() writes to the slider and labels at
    // its end; the QWidget destructor deletes them later.
    disappear();
}

void LibraryAudioPlayerView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as a window restored after being
    // minimised. The player was kept through that, so there is nothing to build.
    if (!event->spontaneous())
        appear();
}

void LibraryAudioPlayerView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A minimised window keeps playing; one that is closed, or a detail replaced by another
    // page, does not.
    if (!event->spontaneous())
        disappear();
}

void LibraryAudioPlayerView::keyPressEvent(QKeyEvent* event)
{
    // Also what the slider and the bar itself pass on: Space plays and pauses wherever the
    // player's focus is (a focused button takes Space as its own press).
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        togglePlayback();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void LibraryAudioPlayerView::togglePlayback()
{
    // The same test as updateState() uses to enable the play button, so the key has no effect
    // whenever the button is disabled.
    if (m_player && m_player->hasPlayer())
        m_player->togglePlayback();
}

void LibraryAudioPlayerView::appear()
{
    // A second call while a player exists keeps that player and its position.
    if (m_player)
        return;
    m_player = std::make_unique<LibraryAudioPlayer>(m_sources, m_state, m_engine, m_makeClock());
    // Both signals are connected and the fresh state is shown before load() starts, so that a
    // change reported from within load() reaches the bar too.
    connect(m_player.get(), &LibraryAudioPlayer::stateChanged, this, &LibraryAudioPlayerView::updateState);
    connect(m_player.get(), &LibraryAudioPlayer::positionChanged, this, &LibraryAudioPlayerView::updatePosition);
    updateState();
    m_player->load();
}

void LibraryAudioPlayerView::disappear()
{
    if (!m_player)
        return;
    // The order matters. Disconnecting first keeps signals sent during the teardown away from the
    // bar. The player is gone before the slider is let go, because setSliderDown(false) emits
    // sliderReleased, whose handler then finds no player and does nothing. With the slider up,
    // updateState() can reset its range and value.
    m_player->disconnect(this);
    m_player->teardown();
    m_player.reset();
    if (m_slider->isSliderDown())
        m_slider->setSliderDown(false);
    updateState();
}

void LibraryAudioPlayerView::updateState()
{
    // Each value has a fallback for the time without a player: not ready, not playing, normal
    // speed, no error and a duration of 0.
    const bool ready = m_player && m_player->hasPlayer();
    const bool playing = m_player && m_player->playing();
    m_play->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), buttonColor(ready));
    m_play->setAccessibleName(playing ? QStringLiteral("Pause audio") : QStringLiteral("Play audio"));
    m_play->setEnabled(ready);
    for (SymbolButton* jump : {m_back, m_forward}) {
        // The symbol stays the same; it is set again only to take on the new colour.
        jump->setSymbol(jump->symbol(), buttonColor(ready));
        jump->setEnabled(ready);
    }
    const float speed = m_player ? m_player->speed() : 1.0f;
    m_speed->setText(LibraryAudioPlayer::speedLabel(speed));
    // The speeds are floats, so they are compared with a tolerance.
    for (QAction* item : m_speed->menu()->actions())
        item->setChecked(qFuzzyCompare(item->data().toFloat(), speed));

    const std::optional<QString> error = m_player ? m_player->error() : std::nullopt;
    m_errorLabel->setText(error.value_or(QString()));
    m_errorLabel->setVisible(error.has_value());
    m_timeline->setVisible(!error.has_value());

    m_slider->setEnabled(ready);
    // A new range could clamp the value and shift the handle in the middle of a drag, so it waits
    // until the slider is up. Seconds become whole milliseconds: an end at 61.5 gives 61500, and
    // without a player 0.1 gives 100.
    if (!m_slider->isSliderDown())
        m_slider->setRange(0, int(std::lround((m_player ? m_player->sliderEnd() : 0.1) * kSliderUnits)));
    m_durationLabel->setText(formatElapsed(m_player ? m_player->duration() : 0));
    // Comes after the range, since setValue() clamps to it: with a range still at 0 to 100, a
    // position of 12.5 s would end up at 100.
    updatePosition();
}

void LibraryAudioPlayerView::updatePosition()
{
    const double position = m_player ? m_player->position() : 0;
    m_positionLabel->setText(formatElapsed(position));
    // setValue() does not emit actionTriggered, so following the playback does not cause a seek.
    // The label above is updated during a drag too.
    if (!m_slider->isSliderDown())
        m_slider->setValue(int(std::lround(position * kSliderUnits)));
}

void LibraryAudioPlayerView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), whiteAt(0.025));
    painter.fillRect(QRect(0, 0, width(), 1), whiteAt(0.08));
}

} // namespace kestrelink
