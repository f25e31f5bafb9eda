/*
 * Draws a dictation in one of three looks: a card, a black band with a gap in its middle, or the
 * live panel. rebuild picks the look from theme and state, retires the old content and builds the
 * new one from m_values; setValues is the way to change either. Level, live text, live message and
 * destination have setters that store the value and pass it to the part that can show it, without
 * rebuilding. Because they store it, the next rebuild starts from current values. Changes of the
 * wanted size are reported through contentSizeChanged.
 */
#include "app/dictation/RecordingThemeSurface.h"

#include "app/dictation/LiveDictationPanelView.h"
#include "app/dictation/RecordingHudParts.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "core/dictation/DictationHud.h"
#include "core/dictation/DictationRules.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

using Kind = DictationState::Kind;

// The band is a wing, the centre gap and a second wing. buildBand and sizeHint both compute its
// width from this constant and have to agree.
constexpr int bandWingWidth = 56;
constexpr int bandButtonHeight = 28;
constexpr int errorCardWidth = 320;

// The card's face: the dark fill and its one-point border, which the theme colours.
class RecordingCard : public QWidget {
public:
    // An error card is 320 wide in any theme, as it must hold a wrapped message; the other cards
    // take the theme's width. The width is fixed, so only the height follows the content.
    RecordingCard(RecordingTheme theme, bool error, QWidget* parent)
        : QWidget(parent)
        , m_theme(theme)
        , m_width(error ? errorCardWidth : panelWidth(theme))
    {
        setObjectName(QStringLiteral("card"));
        setFixedWidth(m_width);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(24);
        shadow->setOffset(0, 5);
        QColor shade = theme == RecordingTheme::glow ? HudColors::lilac() : Qt::black;
        shade.setAlphaF(theme == RecordingTheme::glow ? 0.18f : 0.25f);
        shadow->setColor(shade);
        setGraphicsEffect(shadow);
    }

    QSize sizeHint() const override
    {
        // The theme's minimum height wins until the content needs more at this width, as a long
        // wrapped error does. The namespace is spelled out because a plain minimumHeight would
        // find QWidget's own method, which takes no theme.
        return {m_width, std::max(kestrelink::minimumHeight(m_theme), layoutHeight(layout(), m_width))};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Paints fill, border and glow in that order. Qt paints the child widgets afterwards, so all
    // three lie beneath the card's content.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double radius = cornerRadius(m_theme);
        const QRectF frame(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(HudColors::cardBackground());
        painter.drawRoundedRect(frame, radius, radius);

        // The gradient runs from left to right only, so in the spectrum theme the left edge is all
        // cyan and the right edge all orange.
        QLinearGradient border(frame.topLeft(), frame.topRight());
        switch (m_theme) {
        case RecordingTheme::spectrum: {
            QColor cyan = HudColors::cyan(), purple = HudColors::purple(), orange = HudColors::orange();
            cyan.setAlphaF(0.8f);
            purple.setAlphaF(0.8f);
            orange.setAlphaF(0.65f);
            border.setColorAt(0, cyan);
            border.setColorAt(1.0 / 3, HudColors::accent(RecordingTheme::spectrum));
            border.setColorAt(2.0 / 3, purple);
            border.setColorAt(1, orange);
            break;
        }
        case RecordingTheme::glow: {
            QColor lilac = HudColors::lilac();
            lilac.setAlphaF(0.4f);
            border.setColorAt(0, lilac);
            border.setColorAt(1, lilac);
            break;
        }
        // The other themes share a plain white line at 13 %; the gradient has the same colour at
        // both ends so that one pen serves all cases.
        default:
            border.setColorAt(0, whiteAt(0.13));
            border.setColorAt(1, whiteAt(0.13));
            break;
        }
        painter.setPen(QPen(QBrush(border), 1));
        painter.setBrush(Qt::NoBrush);
        // The line's centre lies half a pixel inside the fill, and the radius shrinks by the same
        // half so that both curves stay concentric.
        painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        HudGlowOrb::paintGlows(painter, this);
    }

private:
    RecordingTheme m_theme;
    int m_width;
};

// The notch band's black face.
class NotchBand : public QWidget {
public:
    explicit NotchBand(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("band")); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::black); }
};

// A button whose face is the widget it holds, clickable over its whole frame.
class ContentButton : public QAbstractButton {
public:
    // The content may be null, which leaves an empty button that still takes clicks. Otherwise the
    // layout makes it a child of the button, whatever parent it had. The button takes no keyboard
    // focus.
    ContentButton(QWidget* content, QWidget* parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::NoFocus);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        if (content)
            layout->addWidget(content, 0, Qt::AlignCenter);
        FullAreaButtonStyle::apply(this);
    }

protected:
    // QAbstractButton leaves painting to its subclasses, so this must exist; it is empty because
    // the content widget is the whole face.
    void paintEvent(QPaintEvent*) override {}
};

// Puts the content in the middle of a frame of constant width, so parts of different widths do not
// shift what stands beside them. The layout makes the content a child of the frame, so it is
// deleted with it.
QWidget* fixedFrame(QWidget* content, int width, QWidget* parent)
{
    auto* frame = new QWidget(parent);
    frame->setFixedWidth(width);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content, 0, Qt::AlignCenter);
    return frame;
}

} // namespace

RecordingThemeSurface::RecordingThemeSurface(RecordingSurfaceValues values,
                                             std::shared_ptr<platform::MotionPreference> motion, QWidget* parent)
    : QWidget(parent)
    , m_values(std::move(values))
    , m_motion(std::move(motion))
{
    // The layout has to exist before rebuild, which adds the content to it. The size signal of
    // this first build is sent before anyone can connect, so a new owner should read sizeHint
    // once.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

// The order matters: the live theme keeps its panel even for an error, while the notch theme falls
// back to a card there, since the band has no place for a message.
RecordingThemeSurface::Look RecordingThemeSurface::lookFor(RecordingTheme theme, const DictationState& state)
{
    if (theme == RecordingTheme::live)
        return Look::livePanel;
    if (theme == RecordingTheme::notch && !state.is(Kind::error))
        return Look::band;
    return Look::card;
}

// Rebuilds even when nothing changed, which gives the bars, spinner and time new widgets. For
// frequent changes use the setters below.
void RecordingThemeSurface::setValues(RecordingSurfaceValues values)
{
    m_values = std::move(values);
    rebuild();
}

void RecordingThemeSurface::setLevel(double level)
{
    // Stored even when no part shows a level, for example while transcribing, so that the next
    // indicator starts at the latest value.
    m_values.level = level;
    if (m_bars)
        m_bars->setLevel(level);
    if (m_orb)
        m_orb->setLevel(level);
    if (m_livePanel)
        m_livePanel->setLevel(level);
}

void RecordingThemeSurface::setLiveText(const QString& text)
{
    // Outside the live panel the text is only kept, and handed to the panel if a later rebuild
    // creates one.
    m_values.liveText = text;
    if (m_livePanel)
        m_livePanel->setText(text);
}

void RecordingThemeSurface::setLiveMessage(const QString& message)
{
    m_values.liveMessage = message;
    if (m_livePanel)
        m_livePanel->setMessage(message);
}

void RecordingThemeSurface::setDestination(const QImage& icon, const QString& name)
{
    m_values.destinationIcon = icon;
    m_values.destinationName = name;
    if (m_livePanel)
        m_livePanel->setDestination(icon, name);
}

void RecordingThemeSurface::rebuild()
{
    // May run from a click on a button inside the old content, when onStop or onCancel leads to
    // setValues; the button must survive until that click has been handled.
    retire(m_content);
    // Cleared before building, because each build sets only the parts its look has. A pointer left
    // over would send setLevel or setLiveText to a retired widget.
    m_bars = nullptr;
    m_orb = nullptr;
    m_livePanel = nullptr;
    m_look = lookFor(m_values.theme, m_values.state);
    switch (m_look) {
    case Look::livePanel:
        m_livePanel = new LiveDictationPanelView(m_values, m_motion, this);
        m_content = m_livePanel;
        break;
    case Look::band:
        m_content = buildBand();
        break;
    case Look::card:
        m_content = buildCard();
        break;
    }
    layout()->addWidget(m_content);
    // A child added to a parent that is already on screen stays hidden until it is shown.
    m_content->show();
    // Tells a layout around the surface that the size hint may differ; noteSize then tells
    // listeners that are not layouts.
    updateGeometry();
    noteSize();
}

// The state decides first and the theme second: completed gives a check mark, transcribing a
// spinner, and only then the glow theme gets its orb and the others their bars. `completedWidth`
// is the check mark's frame: 60 in a card, 36 in the minimal one, 24 in the band.
QWidget* RecordingThemeSurface::buildLeadingIndicator(int completedWidth)
{
    const Kind kind = m_values.state.kind;
    QWidget* indicator = nullptr;
    if (kind == Kind::completed) {
        QLabel* check = makeSymbol(QStringLiteral("checkmark.circle.fill"), 16, HudColors::accent(m_values.theme));
        // The parts start as children of the surface or of nobody; the row they are added to later
        // moves them into the card or band.
        indicator = fixedFrame(check, completedWidth, this);
    } else if (kind == Kind::transcribing) {
        indicator = fixedFrame(new HudSpinner(HudColors::accent(m_values.theme), m_motion), 18, this);
    } else if (m_values.theme == RecordingTheme::glow) {
        m_orb = new HudGlowOrb(this);
        m_orb->setLevel(m_values.level);
        indicator = m_orb;
    } else {
        m_bars = new HudLevelBars(HudLevelBars::style(m_values.theme), m_motion, this);
        m_bars->setLevel(m_values.level);
        indicator = m_bars;
    }
    // With a check mark or spinner the name sits on the frame, not on the symbol inside it.
    indicator->setObjectName(QStringLiteral("leadingIndicator"));
    return indicator;
}

// Returns null when idle, so the caller has to test the result. The message of an error wraps,
// which is what makes an error card grow in height.
QWidget* RecordingThemeSurface::buildStatusText()
{
    const DictationState& state = m_values.state;
    const bool minimal = m_values.theme == RecordingTheme::minimal;
    QWidget* status = nullptr;
    switch (state.kind) {
    case Kind::recording:
        status = new HudElapsedTime(state.startedAt, m_values.theme == RecordingTheme::glow, this);
        break;
    case Kind::error: {
        auto* row = new QWidget(this);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(makeSymbol(QStringLiteral("exclamationmark.triangle.fill"), 13, HudColors::orange(), row),
                        0, Qt::AlignTop);
        QLabel* message = makeLabel(state.message, 12, QFont::Normal, HudColors::foreground(), row);
        message->setObjectName(QStringLiteral("message"));
        message->setWordWrap(true);
        line->addWidget(message, 1);
        status = row;
        break;
    }
    case Kind::idle:
        return nullptr;
    case Kind::transcribing:
        status = makeLabel(minimal ? QStringLiteral("Working") : QStringLiteral("Transcribing…"), 12, QFont::Medium,
                           HudColors::foreground(), this);
        break;
    case Kind::completed:
        // The narrow themes name what was left out; the whole reason is the tooltip.
        status = makeLabel(m_values.state.message.isEmpty() ? QStringLiteral("Inserted")
                                                            : DictationRules::polishSkippedShort(),
                           12, QFont::Medium, HudColors::foreground(), this);
        // An empty message sets an empty tooltip, so a plain "Inserted" shows none.
        status->setToolTip(m_values.state.message);
        break;
    }
    status->setObjectName(QStringLiteral("statusText"));
    return status;
}

QWidget* RecordingThemeSurface::buildCard()
{
    const RecordingTheme theme = m_values.theme;
    const DictationState& state = m_values.state;
    const bool error = state.is(Kind::error);
    const bool minimal = theme == RecordingTheme::minimal;

    auto* card = new RecordingCard(theme, error, this);
    auto* outer = new QVBoxLayout(card);
    const int horizontal = minimal ? 13 : 18;
    // Only an error can outgrow the minimum height and so needs its own margin; the other cards
    // are kept centred by the stretches above and below the row.
    const int vertical = error ? 14 : 0;
    outer->setContentsMargins(horizontal, vertical, horizontal, vertical);
    outer->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(minimal ? 10 : 12);
    // An error has no leading indicator, as its status text brings its own warning symbol.
    if (!error)
        row->addWidget(buildLeadingIndicator(minimal ? 36 : 60), 0, Qt::AlignVCenter);
    if (QWidget* status = buildStatusText()) {
        // An error message takes the width left in the row and wraps there. With side margins of
        // 18 the row is 320 − 36 = 284 wide; in the notch theme the 22 wide button and the spacing
        // of 12 leave 250.
        status->setSizePolicy(error ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Preferred);
        row->addWidget(status, error ? 1 : 0, Qt::AlignVCenter);
    }
    if (!error)
        row->addStretch(1);
    // A completed dictation has nothing to stop or dismiss, so its card has no button.
    if (!state.is(Kind::completed)) {
        const bool recording = state.is(Kind::recording);
        const int diameter = (minimal || theme == RecordingTheme::notch) ? 22 : 28;
        auto* trailing = new HudCircleButton(recording ? QStringLiteral("stop.fill") : QStringLiteral("xmark"),
                                             diameter, card);
        trailing->setObjectName(QStringLiteral("trailingButton"));
        const QString label = recording ? QStringLiteral("Stop recording and insert text")
                                        : QStringLiteral("Dismiss dictation");
        trailing->setAccessibleName(label);
        trailing->setToolTip(recording ? QStringLiteral("Stop recording and insert text")
                                       : QStringLiteral("Cancel (Escape)"));
        // The callback is copied because calling it may replace m_values, which would destroy a
        // function still running from there. The copy may be empty, hence the test at the click.
        const auto action = recording ? m_values.onStop : m_values.onCancel;
        connect(trailing, &QAbstractButton::clicked, card, [action] {
            if (action)
                action();
        });
        row->addWidget(trailing, 0, error ? Qt::AlignTop : Qt::AlignVCenter);
    }

    outer->addStretch(1);
    outer->addLayout(row);
    // The two links appear only when their callbacks are set, so these can be connected directly
    // without a test at the click.
    if (error && m_values.onRetry) {
        auto* retry = new HudTextButton(QStringLiteral("Retry transcription"), panelFont(11),
                                        HudColors::accent(theme), {}, card);
        retry->setObjectName(QStringLiteral("retryButton"));
        connect(retry, &QAbstractButton::clicked, card, m_values.onRetry);
        outer->addWidget(retry, 0, Qt::AlignLeft);
    }
    if (error && m_values.onOpenSaved) {
        auto* open = new HudTextButton(QStringLiteral("Open saved recording"), panelFont(11), whiteAt(0.7), {}, card);
        open->setObjectName(QStringLiteral("openSavedButton"));
        connect(open, &QAbstractButton::clicked, card, m_values.onOpenSaved);
        outer->addWidget(open, 0, Qt::AlignLeft);
    }
    outer->addStretch(1);
    // Gives the card its final size now, before the surface's layout has run.
    card->adjustSize();
    return card;
}

// Lays out left wing, gap and right wing without spacing: for a gap of 70 that is 56 + 70 + 56 =
// 182. The indicator sits in the left wing, and the whole right wing is the button, with the
// status as its face.
QWidget* RecordingThemeSurface::buildBand()
{
    const DictationState& state = m_values.state;
    auto* band = new NotchBand(this);
    band->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(fixedFrame(buildLeadingIndicator(24), bandWingWidth, band));
    row->addSpacing(int(std::lround(m_values.centerGap)));

    QWidget* face = nullptr;
    switch (state.kind) {
    case Kind::recording:
        face = new HudElapsedTime(state.startedAt, false, band);
        break;
    case Kind::transcribing:
        face = makeLabel(QStringLiteral("Working"), 10, QFont::Medium, HudColors::foreground(), band);
        break;
    case Kind::completed:
        face = makeSymbol(QStringLiteral("checkmark"), 12, HudColors::foreground(), band);
        break;
    // An error is shown as a card, so it does not come here through lookFor. An idle band gets an
    // empty right wing that still answers clicks with onCancel.
    case Kind::error:
    case Kind::idle:
        break;
    }
    if (face)
        face->setObjectName(QStringLiteral("statusText"));
    const bool recording = state.is(Kind::recording);
    auto* stop = new ContentButton(face, band);
    stop->setObjectName(QStringLiteral("bandStopButton"));
    stop->setFixedWidth(bandWingWidth);
    stop->setMinimumHeight(0);
    stop->setToolTip(recording ? DictationHud::stopDictationHelp(m_values.stopShortcut) : QStringLiteral("Dismiss"));
    stop->setAccessibleName(recording ? QStringLiteral("Stop dictation") : QStringLiteral("Dismiss dictation"));
    // Copied for the same reason as in buildCard: the call may replace m_values and this band with
    // it.
    const auto action = recording ? m_values.onStop : m_values.onCancel;
    connect(stop, &QAbstractButton::clicked, band, [action] {
        if (action)
            action();
    });
    row->addWidget(stop);
    // The width may not fall below wings and gap, while the height is left free for the owner to
    // set.
    band->setMinimumSize(2 * bandWingWidth + int(std::lround(m_values.centerGap)), 0);
    return band;
}

QSize RecordingThemeSurface::sizeHint() const
{
    if (!m_content)
        return {};
    // The band stretches to fill its surface, so its hint is computed from the constants and not
    // asked of the content. An owner may still make it taller, as the theme picker does with 36.
    if (m_look == Look::band)
        return {2 * bandWingWidth + int(std::lround(m_values.centerGap)), bandButtonHeight};
    return m_content->sizeHint();
}

// The shape that matches the painted look, in the surface's own coordinates; empty while there is
// no content.
QPainterPath RecordingThemeSurface::outline() const
{
    QPainterPath path;
    if (!m_content)
        return path;
    // The card and the panel keep the size they ask for, wherever the layout has put them yet.
    const QRectF frame = m_look == Look::band ? QRectF(rect())
                                              : QRectF(QPointF(m_content->pos()), QSizeF(m_content->sizeHint()));
    switch (m_look) {
    case Look::band:
        path.addRect(frame);
        break;
    case Look::card: {
        const double radius = cornerRadius(m_values.theme);
        path.addRoundedRect(frame, radius, radius);
        break;
    }
    case Look::livePanel: {
        // Inside a notch the panel is outlined with square corners, otherwise with a radius of 30.
        const double radius = m_values.embeddedInNotch ? 0 : 30;
        path.addRoundedRect(frame, radius, radius);
        break;
    }
    }
    return path;
}

bool RecordingThemeSurface::event(QEvent* event)
{
    // The base class handles the event first, so noteSize measures afterwards. This catches
    // content that changes its wanted size without a rebuild.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        noteSize();
    return handled;
}

void RecordingThemeSurface::noteSize()
{
    const QSize size = sizeHint();
    if (size == m_reportedSize)
        return;
    // Stored before the signal is sent, so a listener that resizes the surface and thereby causes
    // another layout request does not get the same size again.
    m_reportedSize = size;
    Q_EMIT contentSizeChanged(size);
}

} // namespace kestrelink
