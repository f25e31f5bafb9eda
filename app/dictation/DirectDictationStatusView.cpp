/*
 * Draws the black status strip of a dictation and rebuilds its single content widget from scratch
 * whenever the controller's state, last audio file or saved recording changes. Input levels bypass
 * that rebuild and go straight to the level meter of the current recording row, which exists only
 * while recording. Rebuilds, layout requests and resizes all end in reportHeight, which calls the
 * host back only when the height for the current width differs from the last one reported. A
 * failure message is fitted to two lines before its label is made, so the strip stays low.
 */
#include "app/dictation/DirectDictationStatusView.h"

#include "app/dictation/DirectDictationController.h"
#include "app/dictation/LiveRecordingThemeView.h"
#include "app/dictation/RecordingHudParts.h"
#include "app/ui/AppAccentColor.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "core/dictation/DictationHud.h"
#include "platform/desktop/MotionPreference.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

using Kind = DictationState::Kind;

// Width assumed for the size hint and while the strip has no width of its own. It is also the
// least width a failure message is fitted to.
constexpr int nominalWidth = 320;

// The three colours repeat, so six bars show red, orange, violet, red, orange, violet. The alpha
// set here is a base value that the paint code multiplies by the level's opacity.
QColor equalizerColour(int index)
{
    switch (index % 3) {
    case 0: {
        QColor red = HudColors::red();
        red.setAlphaF(0.78f);
        return red;
    }
    case 1: {
        QColor orange = HudColors::orange();
        orange.setAlphaF(0.82f);
        return orange;
    }
    default:
        return QColor(139, 92, 246);
    }
}

// How many lines `text` takes in `font` at `width`.
int wrappedLines(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the next createLine call, because it decides how much
        // text this line takes and so where the next one starts.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// The message on at most two lines: shrunk down to 0.85 of its size if that makes it fit,
// else cut at the end of the second line.
std::pair<QFont, QString> fitMessage(const QString& message, int width)
{
    QFont font = panelFont(12, QFont::DemiBold);
    // The first size that fits in two lines wins. If none does, the loop leaves the font at 10
    // pixels, and the cut below is measured with that size.
    for (const int size : {12, 11, 10}) {
        font.setPixelSize(size);
        if (wrappedLines(message, font, width) <= 2)
            return {font, message};
    }
    QTextLayout layout(message, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    // Index of the first character after line one. Everything from there on is squeezed into one
    // elided line, and the explicit line break keeps the label from joining the two again.
    const int rest = first.textStart() + first.textLength();
    layout.endLayout();
    const QString second = QFontMetrics(font).elidedText(message.mid(rest), Qt::ElideRight, width);
    return {font, message.left(rest) + QLatin1Char('\n') + second};
}

} // namespace

// -- Equalizer -------------------------------------------------------------------------------------

EqualizerWave::EqualizerWave(std::shared_ptr<platform::MotionPreference> motion, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("equalizer"));
    setFixedSize(36, 20);
    // Clicks on the bars go to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The level is still 0 here, so the bars start at their resting heights and not at zero
    // height.
    m_heights = new HudEasedHeights(targetHeights(), animationSeconds, std::move(motion), this);
}

// Works from the stored level alone, so it gives the heights the bars are heading for, not the
// ones on screen during an animation.
QList<double> EqualizerWave::targetHeights() const
{
    QList<double> heights;
    for (int i = 0; i < barCount; ++i)
        heights.append(DictationHud::equalizerBar(i, m_level).height);
    return heights;
}

QList<double> EqualizerWave::targetOpacities() const
{
    QList<double> opacities;
    for (int i = 0; i < barCount; ++i)
        opacities.append(DictationHud::equalizerBar(i, m_level).opacity);
    return opacities;
}

// The level must be stored before the targets are computed, since targetHeights reads it. Heights
// then move there over time, while the next paint takes the opacity directly from the new level.
void EqualizerWave::setLevel(double level)
{
    m_level = level;
    m_heights->moveTo(targetHeights());
    // The fade below the threshold is not eased.
    update();
}

void EqualizerWave::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Bars and gaps are both 3 pixels wide: 6 * 3 + 5 * 3 = 33. In the 36 pixel widget the first
    // bar therefore starts at x = 1.5, and each further one 6 pixels on.
    const double content = barCount * 3 + (barCount - 1) * 3;
    double x = (width() - content) / 2;
    // One opacity, read from the first bar, fades the whole meter. At 0.5 a red bar with its base
    // alpha of 0.78 is drawn at 0.39.
    const double opacity = DictationHud::equalizerBar(0, m_level).opacity;
    for (int i = 0; i < barCount; ++i) {
        QColor colour = equalizerColour(i);
        colour.setAlphaF(float(colour.alphaF() * opacity));
        painter.setBrush(colour);
        // The eased height of this moment, centred vertically so that a bar grows up and down
        // alike.
        const double h = m_heights->shown()[i];
        painter.drawRoundedRect(QRectF(x, (height() - h) / 2, 3, h), 1.5, 1.5);
        x += 6;
    }
}

// -- The strip -------------------------------------------------------------------------------------

DirectDictationStatusView::DirectDictationStatusView(DirectDictationController& controller,
                                                     std::function<void(double)> onContentHeightChange,
                                                     std::shared_ptr<platform::MotionPreference> motion,
                                                     QWidget* parent)
    : QWidget(parent)
    , m_controller(&controller)
    , m_onContentHeightChange(std::move(onContentHeightChange))
    , m_motion(std::move(motion))
{
    setObjectName(QStringLiteral("dictationStatus"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Wrapped text makes the height depend on the width, so parent layouts have to ask
    // heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto* frame = new QVBoxLayout(this);
    // The left and right margins add up to the 32 pixels that buildErrorColumn subtracts from its
    // text width. Change both together.
    frame->setContentsMargins(16, 8, 16, 12);
    frame->setSpacing(0);
    connect(&controller, &DirectDictationController::stateChanged, this, &DirectDictationStatusView::rebuild);
    connect(&controller, &DirectDictationController::lastAudioFileChanged, this, &DirectDictationStatusView::rebuild);
    connect(&controller, &DirectDictationController::savedRecordingChanged, this, &DirectDictationStatusView::rebuild);
    // Levels are passed to the existing meter. A rebuild for each would recreate the row and lose
    // the bar animation.
    connect(&controller, &DirectDictationController::inputLevelChanged, this, [this](double level) {
        if (m_wave)
            m_wave->setLevel(level);
    });
    // The controller may already be in the middle of a dictation, so the first content is built
    // without waiting for a signal. The host's height callback can run from here, before the
    // constructor has returned.
    rebuild();
}

void DirectDictationStatusView::rebuild()
{
    if (!m_controller)
        return;
    retire(m_content);
    // Cleared before the switch, so that levels arriving in another state do not reach the meter
    // of the retired row. Only buildRecordingRow sets it again.
    m_wave = nullptr;
    switch (m_controller->state().kind) {
    case Kind::idle:
        m_content = nullptr;
        break;
    case Kind::recording:
        m_content = buildRecordingRow();
        break;
    case Kind::transcribing:
        m_content = buildTranscribingRow();
        break;
    case Kind::completed:
        m_content = buildCompletedLabel();
        break;
    case Kind::error:
        m_content = buildErrorColumn();
        break;
    }
    if (m_content) {
        // The rows sit in the middle; the failure takes the whole width to wrap its message.
        const Qt::Alignment alignment = m_controller->state().is(Kind::error) ? Qt::Alignment() : Qt::AlignHCenter;
        static_cast<QVBoxLayout*>(layout())->addWidget(m_content, 0, alignment);
        // A child created after its parent is on screen starts hidden.
        m_content->show();
    }
    updateGeometry();
    reportHeight();
}

QWidget* DirectDictationStatusView::buildRecordingRow()
{
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("recordingRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    m_wave = new EqualizerWave(m_motion, row);
    // A new meter starts at level 0. Handing it the current level keeps a rebuild in mid-recording
    // from leaving the bars at rest until the next level arrives.
    m_wave->setLevel(m_controller->inputLevel());
    line->addWidget(m_wave);
    auto* time = makeLabel(QString(), 12, QFont::DemiBold, whiteAt(0.84), row);
    time->setObjectName(QStringLiteral("statusText"));
    line->addWidget(time);
    const QDateTime start = m_controller->state().startedAt;
    // The text is computed from the start time on each tick instead of being counted up, so a late
    // tick or a rebuilt row still shows the right duration.
    const auto tick = [time, start] {
        time->setText(QStringLiteral("Recording ")
                      + DictationHud::elapsedText(DictationHud::elapsedSeconds(start, QDateTime::currentDateTime())));
    };
    // Fills the label at once, as the timer first fires after a full second.
    tick();
    // Owned by the row, so the ticking ends when the row is deleted.
    auto* timer = new QTimer(row);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, time, tick);
    timer->start();
    return row;
}

QWidget* DirectDictationStatusView::buildTranscribingRow()
{
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(new HudSpinner(whiteAt(0.75), m_motion, row));
    auto* text = makeLabel(QStringLiteral("Transcribing"), 12, QFont::DemiBold, whiteAt(0.84), row);
    text->setObjectName(QStringLiteral("statusText"));
    line->addWidget(text);
    return row;
}

QWidget* DirectDictationStatusView::buildCompletedLabel()
{
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(makeSymbol(QStringLiteral("checkmark.circle.fill"), 13, HudColors::green(), row));
    // A completion with a note (the AI polish that failed) says what was left out.
    const QString& note = m_controller->state().message;
    auto* text = makeLabel(note.isEmpty() ? QStringLiteral("Inserted") : note, 12, QFont::Normal, HudColors::green(), row);
    text->setObjectName(QStringLiteral("statusText"));
    text->setWordWrap(!note.isEmpty());
    // A note gets the stretch and may wrap. The plain "Inserted" keeps its natural width, so
    // symbol and word stay together in the centre.
    line->addWidget(text, note.isEmpty() ? 0 : 1);
    return row;
}

QWidget* DirectDictationStatusView::buildErrorColumn()
{
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("errorColumn"));
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    auto* messageRow = new QHBoxLayout;
    messageRow->setSpacing(9);
    messageRow->addWidget(makeSymbol(QStringLiteral("exclamationmark.triangle.fill"), 12, HudColors::orange(), column));
    const QString message = m_controller->state().message;
    // Takes off the margins (32), the symbol (12) and the gap beside it (9): a 320 pixel strip
    // leaves 267 for the text. The lower bound matters when the error is built before a layout has
    // given the strip its real width.
    const int textWidth = std::max(width(), nominalWidth) - 32 - 12 - 9;
    const auto [font, shown] = fitMessage(message, textWidth);
    auto* text = makeLabel(shown, 12, QFont::DemiBold, whiteAt(0.86), column);
    text->setObjectName(QStringLiteral("statusText"));
    text->setFont(font);
    text->setWordWrap(true);
    // The label may hold a shortened text with an inserted line break, so the tooltip and the
    // accessible name carry the full message.
    text->setToolTip(message);
    text->setAccessibleName(message);
    messageRow->addWidget(text, 1);
    stack->addLayout(messageRow);

    // Retrying needs the audio of the failed dictation. The button for the saved recording is
    // offered only beneath the retry button, so it also depends on that audio.
    if (m_controller->lastAudioFile()) {
        // The click handlers hold a weak pointer, because the controller can be gone by the time a
        // button is pressed.
        QPointer<DirectDictationController> controller = m_controller;
        auto* retry = new HudTextButton(QStringLiteral("Retry transcription"), panelFont(11), appAccentColor(),
                                        QStringLiteral("arrow.clockwise"), column);
        retry->setObjectName(QStringLiteral("retryButton"));
        connect(retry, &QAbstractButton::clicked, column, [controller] {
            if (controller)
                controller->retryTranscription();
        });
        stack->addWidget(retry, 0, Qt::AlignLeft);
        if (m_controller->hasSavedRecording()) {
            auto* open =
                new HudTextButton(QStringLiteral("Open saved recording"), panelFont(11), whiteAt(0.7), {}, column);
            open->setObjectName(QStringLiteral("openSavedButton"));
            connect(open, &QAbstractButton::clicked, column,
                    [controller] { LiveRecordingThemeView::openSavedRecording(controller); });
            stack->addWidget(open, 0, Qt::AlignLeft);
        }
    }
    return column;
}

int DirectDictationStatusView::heightForWidth(int width) const
{
    return layoutHeight(layout(), width);
}

QSize DirectDictationStatusView::sizeHint() const
{
    return {nominalWidth, heightForWidth(nominalWidth)};
}

// A layout request means the content's size needs may have changed, and a resize can wrap the text
// differently. Both are checked after the base class has handled the event.
bool DirectDictationStatusView::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
        reportHeight();
    return handled;
}

void DirectDictationStatusView::reportHeight()
{
    const int height = heightForWidth(width() > 0 ? width() : nominalWidth);
    if (height == m_reportedHeight)
        return;
    // Stored before the callback runs. If the host resizes the strip in response, the resize event
    // comes back here, finds the same height and stops instead of looping.
    m_reportedHeight = height;
    if (m_onContentHeightChange)
        m_onContentHeightChange(height);
}

void DirectDictationStatusView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Qt::black);
}

} // namespace kestrelink
