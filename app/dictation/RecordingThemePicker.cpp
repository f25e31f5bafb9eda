/*
 * Lets the user choose the recording theme and shows it in a small preview. A click on a theme
 * card only writes the setting; its change signal then runs refresh, which checks the card,
 * rewrites the captions, sizes the stage and ends in rebuildPreview. A click on a segment, or on
 * the preview's own stop and cancel buttons, goes to setPreviewState, which ends there too.
 * rebuildPreview hands a full set of values to one reused surface, which the stage then places. A
 * timer moves the preview's level while the recording look is visible and motion is allowed.
 */
#include "app/dictation/RecordingThemePicker.h"

#include "app/dictation/LiveDictationPreview.h"

#include "app/dictation/RecordingHudParts.h"
#include "app/dictation/RecordingThemeSurface.h"
#include "app/ui/AppAccentColor.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "core/common/PlatformTexts.h"
#include "core/common/RawValueEnum.h"
#include "core/settings/SettingsManager.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace kestrelink {

namespace {

const QString kLiveSample = QStringLiteral(
    "And also, could you book a meeting for tomorrow at 10 AM and send a message to the team saying that");

// Works on its own copy of the colour. The alpha replaces the one the colour had and is not
// multiplied with it.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// One part of the segmented control: its title, with a light face while it is the choice.
class Segment : public QAbstractButton {
public:
    // Paints only its own checked state; that just one segment is checked at a time comes from the
    // button group the picker puts it in.
    Segment(const QString& title, QWidget* parent) : QAbstractButton(parent)
    {
        setText(title);
        setCheckable(true);
        setFont(panelFont(12));
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        FocusRing::showOn(*this, 3);
    }
    // Three of these take 240 of the 248 pixels between the margins of the 250 wide control, and
    // 22 plus a margin of 1 above and below gives its height of 24.
    QSize sizeHint() const override { return {80, 22}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::WindowText);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(withAlpha(ink, 0.16));
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        }
        painter.setPen(withAlpha(ink, isChecked() ? 1.0 : 0.7));
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

// The frame around the segments.
class SegmentedControl : public QWidget {
public:
    explicit SegmentedControl(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(250, 24);
        setAccessibleName(QStringLiteral("Preview state"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor text = palette().color(QPalette::WindowText);
        painter.setPen(QPen(withAlpha(text, 0.12), 1));
        painter.setBrush(withAlpha(text, 0.05));
        // The half-pixel inset puts the centre of the 1-pixel pen on pixel centres, so the line
        // stays crisp and is not cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// Where the preview stands: a dark gradient with rounded corners, the surface centred (the
// notch band hangs from the top edge) and a caption at the bottom.
class PreviewStage : public QWidget {
public:
    // The height is fixed from outside by the picker's refresh, as it depends on the theme; only
    // the width follows the layout.
    explicit PreviewStage(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("previewStage"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_caption = makeLabel(QString(), 10, QFont::Normal, whiteAt(0.65), this);
        m_caption->setObjectName(QStringLiteral("previewCaption"));
    }

    QLabel* caption() const { return m_caption; }

    // Called after every rebuild, usually with the same surface. Installing the filter again does
    // no harm: Qt moves a filter that is already installed instead of adding it twice.
    void setSurface(RecordingThemeSurface* surface, bool hangsFromTop)
    {
        m_surface = surface;
        m_hangsFromTop = hangsFromTop;
        if (surface)
            surface->installEventFilter(this);
        place();
    }

    // Lays out by hand, as the stage has no layout of its own. It has to run again whenever the
    // stage, the caption or the surface's wanted size changes.
    void place()
    {
        m_caption->adjustSize();
        m_caption->move((width() - m_caption->width()) / 2, height() - 10 - m_caption->height());
        if (!m_surface)
            return;
        // The band is 182 wide because its two wings of 56 and the centre gap of 70 set in
        // rebuildPreview add up to that: 56 + 70 + 56. These numbers must change together.
        if (m_hangsFromTop) {
            m_surface->setGeometry((width() - 182) / 2, 0, 182, 36);
            // The band fills its whole rectangle with black, so its corners can only be rounded by
            // masking the surface. rebuildPreview clears the mask again before another theme is
            // placed.
            QPainterPath rounded;
            rounded.addRoundedRect(QRectF(0, 0, 182, 36), 12, 12);
            m_surface->setMask(QRegion(rounded.toFillPolygon().toPolygon()));
            return;
        }
        // The surface is given exactly the size it asks for, so a look that grows or shrinks stays
        // centred.
        const QSize size = m_surface->sizeHint();
        m_surface->setGeometry((width() - size.width()) / 2, (height() - size.height()) / 2, size.width(),
                               size.height());
    }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The filter runs before the surface has handled the request itself, so the move is queued
        // rather than changing its geometry in the middle of that. Being bound to this stage, the
        // queued call is dropped if the stage is destroyed first.
        if (watched == m_surface && event->type() == QEvent::LayoutRequest)
            QMetaObject::invokeMethod(this, [this] { place(); }, Qt::QueuedConnection);
        // False lets the surface receive the event too; it needs the request to report its own new
        // size.
        return false;
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        gradient.setColorAt(0, QColor::fromRgbF(0.12f, 0.12f, 0.12f));
        gradient.setColorAt(1, QColor::fromRgbF(0.22f, 0.22f, 0.22f));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }

private:
    // Turns null by itself when the surface is deleted, which place checks before using it.
    QPointer<RecordingThemeSurface> m_surface;
    bool m_hangsFromTop = false;
    QLabel* m_caption;
};

// A theme's card: a check mark (or an empty circle) over its title on a soft tile that the
// chosen theme lights up.
class ThemeCard : public QAbstractButton {
public:
    // The object name is the theme's raw value, so changing a raw value also renames its card.
    ThemeCard(RecordingTheme theme, QWidget* parent) : QAbstractButton(parent), m_theme(theme)
    {
        setObjectName(rawValue(theme));
        setCheckable(true);
        setAccessibleName(title(theme) + QStringLiteral(" theme"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto* stack = new QVBoxLayout(this);
        stack->setContentsMargins(4, 11, 4, 11);
        stack->setSpacing(7);
        m_mark = new QLabel(this);
        m_mark->setFixedSize(16, 16);
        stack->addWidget(m_mark, 0, Qt::AlignHCenter);
        // The title takes its colour from the page's palette.
        m_title = new QLabel(title(theme), this);
        m_title->setFont(panelFont(11, QFont::Medium));
        m_title->setAlignment(Qt::AlignCenter);
        stack->addWidget(m_title, 0, Qt::AlignHCenter);
        FullAreaButtonStyle::apply(this);
        // Covers both ways a card changes: its own click, and being unchecked by the group when
        // another card is chosen.
        connect(this, &QAbstractButton::toggled, this, [this] { refresh(); });
        refresh();
    }

    // The height comes from the layout, so a larger title font makes the card taller; the width of
    // 72 is only a starting point, as the card expands.
    QSize sizeHint() const override { return {72, layout()->totalSizeHint().height()}; }
    QString markSymbol() const { return isChecked() ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("circle"); }

    // The mark is a pixmap with its colour baked in, so it must be rendered again when the checked
    // state or the palette changes; a repaint alone would show the old one.
    void refresh()
    {
        const QColor text = palette().color(QPalette::WindowText);
        const QColor markColour = isChecked() ? HudColors::accent(m_theme) : withAlpha(text, 0.55);
        m_mark->setPixmap(SymbolIcon::pixmap(markSymbol(), 16, markColour, devicePixelRatioF()));
        m_mark->setAccessibleName(markSymbol());
        update();
    }

protected:
    void changeEvent(QEvent* event) override
    {
        QAbstractButton::changeEvent(event);
        if (event->type() == QEvent::PaletteChange)
            refresh();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side, so the chosen card's 1-pixel outline falls on whole
        // pixels.
        const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(isChecked() ? withAlpha(appAccentColor(), 0.14)
                                     : withAlpha(palette().color(QPalette::WindowText), 0.035));
        painter.setPen(isChecked() ? QPen(withAlpha(appAccentColor(), 0.6), 1) : Qt::NoPen);
        painter.drawRoundedRect(frame, 9, 9);
        // Inside the chosen card's outline, whose accent would hide a ring drawn over it.
        if (hasFocus())
            FocusRing::paint(painter, QRectF(rect()).adjusted(2, 2, -2, -2), 7);
    }

private:
    RecordingTheme m_theme;
    QLabel* m_mark;
    QLabel* m_title;
};

} // namespace

RecordingThemePicker::RecordingThemePicker(SettingsManager& settings,
                                           std::shared_ptr<platform::MotionPreference> motion,
                                           std::function<bool()> hasSpeechModel, QWidget* parent)
    : QWidget(parent)
    , m_settings(settings)
    , m_motion(std::move(motion))
    , m_startedAt(QDateTime::currentDateTime())
    , m_hasSpeechModel(std::move(hasSpeechModel))
{
    // An empty function is replaced here once, so refresh can call m_hasSpeechModel without
    // testing it; calling an empty std::function would throw.
    if (!m_hasSpeechModel)
        m_hasSpeechModel = [] { return LiveDictationPreview::hasModelForUser(LiveDictationPreview::Backends::desktop()); };
    setObjectName(QStringLiteral("recordingThemePicker"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    auto* headline = new QLabel(QStringLiteral("Make it yours"), this);
    headline->setFont(panelFont(13, QFont::DemiBold));
    header->addWidget(headline);
    header->addStretch(1);
    auto* segmented = new SegmentedControl(this);
    auto* segmentRow = new QHBoxLayout(segmented);
    segmentRow->setContentsMargins(1, 1, 1, 1);
    segmentRow->setSpacing(0);
    m_segments = new QButtonGroup(this);
    const QStringList titles{QStringLiteral("Recording"), QStringLiteral("Processing"), QStringLiteral("Complete")};
    // The index is the button's id and also the PreviewState value, so the order of the titles
    // must match the enum: 0 recording, 1 processing, 2 complete.
    for (int i = 0; i < titles.size(); ++i) {
        auto* segment = new Segment(titles[i], segmented);
        segmentRow->addWidget(segment);
        m_segments->addButton(segment, i);
    }
    m_segments->button(0)->setChecked(true);
    // The segments, and the theme cards below, are each one Tab stop whose arrows choose.
    new ExclusiveChoiceKeys(m_segments->buttons(), segmented);
    // idClicked comes from clicks and not from setChecked, so setPreviewState can check a segment
    // without being called again.
    connect(m_segments, &QButtonGroup::idClicked, this,
            [this](int id) { setPreviewState(static_cast<PreviewState>(id)); });
    header->addWidget(segmented);
    column->addLayout(header);

    auto* stage = new PreviewStage(this);
    m_stage = stage;
    m_caption = stage->caption();
    column->addWidget(stage);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(6);
    m_cards = new QButtonGroup(this);
    m_cards->setExclusive(true);
    for (const auto& [theme, raw] : RawValueCases<RecordingTheme>::cases) {
        auto* card = new ThemeCard(theme, this);
        cards->addWidget(card);
        // The theme's integer value is the id under which themeCard finds the card again.
        m_cards->addButton(card, int(theme));
        connect(card, &QAbstractButton::clicked, this, [this, theme = theme] { selectTheme(theme); });
    }
    column->addLayout(cards);
    new ExclusiveChoiceKeys(m_cards->buttons(), this);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("summary"));
    // What live words need here, where the other desktop asks for a permission.
    m_speechModelNote = new QLabel(PlatformTexts::recordingLiveWordsNeedSpeechModel(), this);
    m_speechModelNote->setObjectName(QStringLiteral("speechModelNote"));
    m_liveNote = new QLabel(PlatformTexts::recordingLiveWordsNote(), this);
    m_liveNote->setObjectName(QStringLiteral("liveWordsNote"));
    for (QLabel* caption : {m_summary, m_speechModelNote, m_liveNote}) {
        caption->setFont(panelFont(11));
        caption->setWordWrap(true);
        column->addWidget(caption);
    }
    // Needs all three labels to exist, so it comes after they are created.
    colourCaptions();

    m_tick.setInterval(previewTickMilliseconds);
    connect(&m_tick, &QTimer::timeout, this, &RecordingThemePicker::tick);
    // refresh listens to the setting and not to the cards, so a theme changed elsewhere in the
    // program moves the preview as well. Other settings are ignored, as each refresh rebuilds the
    // preview.
    connect(&m_settings, &SettingsManager::changed, this, [this](const QString& property) {
        if (property == RecordingThemes::storageKey())
            refresh();
    });
    // Comes last because it uses the cards, the stage, the captions and the segments' state.
    refresh();
}

void RecordingThemePicker::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        colourCaptions();
}

void RecordingThemePicker::colourCaptions()
{
    // The secondary text of whatever page the picker sits on.
    const QColor secondary = withAlpha(palette().color(QPalette::WindowText), 0.55);
    for (QLabel* caption : {m_summary, m_liveNote})
        setTextColor(caption, secondary);
    setTextColor(m_speechModelNote, palette().color(QPalette::WindowText));
}

QAbstractButton* RecordingThemePicker::themeCard(RecordingTheme theme) const
{
    return m_cards->button(int(theme));
}

QString RecordingThemePicker::summaryText() const
{
    return m_summary->text();
}

bool RecordingThemePicker::showsLiveWordsNote() const
{
    // Tests isHidden and not isVisible, because isVisible is also false while the page around the
    // note is not on screen.
    return !m_liveNote->isHidden();
}

bool RecordingThemePicker::showsSpeechModelNote() const
{
    return !m_speechModelNote->isHidden();
}

// Changes nothing in the picker directly; the card, summary and preview follow through the
// setting's change signal.
void RecordingThemePicker::selectTheme(RecordingTheme theme)
{
    m_settings.setRecordingTheme(theme);
}

// Also reached from the preview's own buttons, where no segment was clicked, so the matching
// segment is checked here. Stop leads from recording to processing, and cancel leads back to
// recording.
void RecordingThemePicker::setPreviewState(PreviewState state)
{
    m_previewState = state;
    if (QAbstractButton* segment = m_segments->button(int(state)))
        segment->setChecked(true);
    rebuildPreview();
}

void RecordingThemePicker::refresh()
{
    const RecordingTheme theme = m_settings.recordingTheme();
    if (QAbstractButton* card = themeCard(theme))
        card->setChecked(true);
    m_summary->setText(summary(theme));
    m_liveNote->setVisible(theme == RecordingTheme::live);
    // Asked each time the live theme is shown: a model installed meanwhile counts at once.
    m_speechModelNote->setVisible(theme == RecordingTheme::live && !m_hasSpeechModel());
    // Chooses the caption only. The placement in rebuildPreview tests for the notch theme alone,
    // so the live panel stands centred in its taller stage.
    const bool fromTop = theme == RecordingTheme::notch || theme == RecordingTheme::live;
    m_caption->setText(QStringLiteral("Preview · ")
                       + (fromTop ? QStringLiteral("Expands from the top edge")
                                  : PlatformTexts::recordingPreviewFloatingCaption()));
    m_stage->setFixedHeight(theme == RecordingTheme::live ? 255 : 138);
    rebuildPreview();
}

void RecordingThemePicker::rebuildPreview()
{
    const RecordingTheme theme = m_settings.recordingTheme();
    RecordingSurfaceValues values;
    values.theme = theme;
    switch (m_previewState) {
    case PreviewState::complete:
        values.state = DictationState::completed();
        break;
    case PreviewState::processing:
        values.state = DictationState::transcribing();
        break;
    case PreviewState::recording:
        // Uses the time the picker was created, so the shown time runs on instead of starting at
        // 0:00 with each rebuild.
        values.state = DictationState::recording(m_startedAt);
        break;
    }
    // Must come before the level is read: it may set m_level to the still value or run a first
    // tick, and the new values should start from the result.
    updateTicking();
    values.level = m_level;
    values.centerGap = 70;
    if (theme == RecordingTheme::live)
        values.liveText = kLiveSample;
    values.liveMessage = QStringLiteral("Listening…");
    // The callbacks are kept inside the surface, so they hold a guarded pointer and do nothing
    // once the picker is gone.
    QPointer<RecordingThemePicker> self(this);
    values.onStop = [self] {
        if (self)
            self->setPreviewState(PreviewState::processing);
    };
    values.onCancel = [self] {
        if (self)
            self->setPreviewState(PreviewState::recording);
    };

    // One surface is kept for the picker's life and only its content is replaced, so preview()
    // keeps returning the same object from one theme to the next.
    if (m_surface) {
        m_surface->setValues(std::move(values));
    } else {
        m_surface = new RecordingThemeSurface(std::move(values), m_motion, m_stage);
        m_surface->setObjectName(QStringLiteral("preview"));
    }
    // A mask left from the notch theme would cut a card or panel down to 182 × 36. setSurface sets
    // it anew when the band is shown.
    m_surface->clearMask();
    m_surface->show();
    // The cast holds because the constructor stores a PreviewStage in m_stage and nothing else
    // assigns it; the header knows it only as a QWidget because the class is local here.
    static_cast<PreviewStage*>(m_stage)->setSurface(m_surface, theme == RecordingTheme::notch);
}

void RecordingThemePicker::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTicking();
}

void RecordingThemePicker::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTicking();
}

// The one place that starts and stops the timer. It is called whenever visibility or preview state
// changes, and may be called repeatedly: a running timer is left alone, so its interval is not
// restarted. With reduced motion the level rests at 0.6.
void RecordingThemePicker::updateTicking()
{
    // The preview breathes only in its recording look, and only while it can be seen.
    const bool ticks = isVisible() && m_previewState == PreviewState::recording && !hudReducesMotion(m_motion);
    if (hudReducesMotion(m_motion))
        m_level = 0.6;
    if (ticks && !m_tick.isActive()) {
        // The first tick runs at once, so the level does not wait 100 ms for its first move.
        m_tick.start();
        tick();
    } else if (!ticks) {
        m_tick.stop();
    }
}

void RecordingThemePicker::tick()
{
    // Nothing here listens for a change of the motion preference, so a running timer notices it at
    // its next tick. updateTicking then stops the timer and sets the resting level, which is
    // passed on once.
    if (hudReducesMotion(m_motion)) {
        updateTicking();
        if (m_surface)
            m_surface->setLevel(m_level);
        return;
    }
    // The level follows the clock and not a count of ticks, so late ticks do not slow it. It
    // swings between 0.35 − 0.3 = 0.05 and 0.35 + 0.3 = 0.65, one breath taking 2π / 5, about 1.26
    // s or 12 to 13 ticks.
    const double t = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    m_level = 0.35 + 0.3 * std::sin(5 * t);
    if (m_surface)
        m_surface->setLevel(m_level);
}

} // namespace kestrelink
