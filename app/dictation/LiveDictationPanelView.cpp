/*
 * Builds and paints the panel that shows a dictation while it runs and its outcome afterwards. The
 * constructor copies the given values, and build() turns them into a header, a main part and, for
 * an error that can be retried, a row of buttons. The setters write to the same copy and then
 * either refresh the widgets in place or, for a new destination, rebuild them all. The transcript
 * is laid out in wrapped lines of which only the tail is painted, and the orb eases towards a
 * strength derived from the voice level. Child widgets are held in guarded pointers because a
 * rebuild replaces them.
 */
#include "app/dictation/LiveDictationPanelView.h"

#include "app/dictation/RecordingHudParts.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "core/dictation/DictationHud.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace kestrelink {

namespace {

using Kind = DictationState::Kind;

// The lines of `text` laid out at `width`.
struct TextLines {
    // Lines taken from the layout refer back to it, so it has to live as long as they are drawn.
    std::unique_ptr<QTextLayout> layout;
    int count = 0;
    double lineHeight = 0;
};

// Breaks the text into lines but gives them no position; paintEvent() stacks them. Measuring and
// painting both come through here, so they agree on where the lines break.
TextLines layOut(const QString& text, const QFont& font, int width)
{
    TextLines lines;
    QString paragraph = text;
    // QTextLayout handles one paragraph and does not break at a newline. The line separator forces
    // the break, so "a\nb" gives two lines.
    paragraph.replace(QLatin1Char('\n'), QChar::LineSeparator);
    lines.layout = std::make_unique<QTextLayout>(paragraph, font);
    QTextOption option;
    // A single word wider than the line is split rather than running past the edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lines.layout->setTextOption(option);
    lines.layout->beginLayout();
    // Where a line starts depends on the width of the one before, so each gets its width before
    // the next is created. An invalid line means the text is used up.
    while (true) {
        QTextLine line = lines.layout->createLine();
        if (!line.isValid())
            break;
        // A width of 0 or less, as before the first layout, is raised to one pixel.
        line.setLineWidth(std::max(1, width));
        ++lines.count;
    }
    lines.layout->endLayout();
    // Taken from the font instead of each line, so the lines advance evenly and heightForWidth()
    // can use the same figure without a layout.
    lines.lineHeight = QFontMetricsF(font).height();
    return lines;
}

} // namespace

// -- Head-truncated text ---------------------------------------------------------------------------

HeadTruncatedText::HeadTruncatedText(const QString& text, const QFont& font, const QColor& colour,
                                     double lineSpacing, int maxLines, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_colour(colour)
    , m_lineSpacing(lineSpacing)
    , m_maxLines(maxLines)
{
    setFont(font);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes the parent layout ask heightForWidth(), since the height depends on how the text
    // wraps.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

// The parent layout is disturbed only if the height changes. With a limit of 4, growing from 4 to
// 5 lines keeps the height and needs just a repaint.
void HeadTruncatedText::setText(const QString& text)
{
    if (text == m_text)
        return;
    const int before = heightForWidth(width());
    m_text = text;
    // Replaces any accessible name set from outside, so a caller wanting its own must set it after
    // this call.
    setAccessibleName(text);
    if (heightForWidth(width()) != before)
        updateGeometry();
    update();
}

void HeadTruncatedText::setColour(const QColor& colour)
{
    m_colour = colour;
    update();
}

// Empty text counts as no lines, although heightForWidth() still keeps room for one.
int HeadTruncatedText::lineCount(int width) const
{
    return m_text.isEmpty() ? 0 : layOut(m_text, font(), width).count;
}

int HeadTruncatedText::shownLineCount(int width) const
{
    const int lines = lineCount(width);
    return m_maxLines > 0 ? std::min(lines, m_maxLines) : lines;
}

// Spacing falls only between lines: 4 lines of 18 with spacing 4 take 4 * 18 + 3 * 4 = 84. At
// least one line is reserved so that the first words do not make the widget grow, and rounding up
// keeps the last line from being cut.
int HeadTruncatedText::heightForWidth(int width) const
{
    const int shown = std::max(1, shownLineCount(width));
    const double lineHeight = QFontMetricsF(font()).height();
    return int(std::ceil(shown * lineHeight + (shown - 1) * m_lineSpacing));
}

QSize HeadTruncatedText::sizeHint() const
{
    // The 44 is the panel's left and right margins of 22 each, which leaves 456 for the text.
    // Changing those margins means changing this too.
    const int width = LiveDictationPanelView::panelWidth - 44;
    return {width, heightForWidth(width)};
}

QSize HeadTruncatedText::minimumSizeHint() const
{
    // The width may shrink freely, but the height is never less than the shown lines need at the
    // present width.
    return {0, heightForWidth(std::max(width(), 1))};
}

void HeadTruncatedText::paintEvent(QPaintEvent*)
{
    if (m_text.isEmpty())
        return;
    const TextLines lines = layOut(m_text, font(), width());
    // Skips the oldest lines: with 7 lines and a limit of 4, drawing starts at index 3 and ends at
    // index 6.
    const int first = m_maxLines > 0 ? std::max(0, lines.count - m_maxLines) : 0;
    QPainter painter(this);
    painter.setPen(m_colour);
    double y = 0;
    for (int i = first; i < lines.count; ++i) {
        QTextLine line = lines.layout->lineAt(i);
        // draw() adds the line's own position to the point given, so that position is subtracted
        // to leave the line at the left edge and at y.
        line.draw(&painter, QPointF(-line.x(), y - line.y()));
        y += lines.lineHeight + m_lineSpacing;
    }
}

// -- The orb ---------------------------------------------------------------------------------------

class LiveDictationPanelView::Orb : public QWidget {
public:
    static constexpr int symbolSize = 14;
    static constexpr int padding = 8;

    Orb(const QString& symbol, bool recording, QWidget* parent)
        : QWidget(parent)
        , m_symbol(symbol)
        , m_recording(recording)
    {
        // 14 for the symbol and 8 on each side make a square of 30.
        setFixedSize(symbolSize + 2 * padding, symbolSize + 2 * padding);
        // Clicks on the orb go to the widget beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QString symbol() const { return m_symbol; }
    double strength() const { return m_strength; }

    // Compares with the last requested strength, not the one drawn now. A repeated level therefore
    // lets a running animation finish instead of starting it over.
    void setStrength(double strength, bool animated)
    {
        if (strength == m_target)
            return;
        m_target = strength;
        // Without this, a running animation would go on overwriting a strength set directly below.
        if (m_animation)
            m_animation->stop();
        if (!animated) {
            m_strength = strength;
            update();
            return;
        }
        // Created on the first animated change and then reused; the orb owns it as its parent.
        if (!m_animation) {
            m_animation = new QVariantAnimation(this);
            m_animation->setDuration(120);
            m_animation->setEasingCurve(QEasingCurve::OutQuad);
            connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                if (value.toDouble() == m_strength)
                    return;
                m_strength = value.toDouble();
                update();
            });
        }
        // Starts from what is drawn now, so a change in mid-animation continues from there and
        // does not jump back.
        m_animation->setStartValue(m_strength);
        m_animation->setEndValue(strength);
        m_animation->start();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one pixel wide is centred on its path, so the half-pixel inset keeps the whole
        // outline inside the widget.
        const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(whiteAt(0.06));
        QColor outline = HudColors::cyan();
        // The outline follows the strength down to nothing, while the symbol below never falls
        // under 0.6. At strength 0.5 the outline has alpha 0.175 and the symbol 0.8.
        outline.setAlphaF(float(m_recording ? 0.35 * m_strength : 0));
        painter.setPen(QPen(outline, 1));
        painter.drawEllipse(circle);
        QColor tint = whiteAt(0.65);
        if (m_recording) {
            tint = HudColors::cyan();
            tint.setAlphaF(float(0.6 + 0.4 * m_strength));
        }
        painter.drawPixmap(QPointF(padding, padding),
                           SymbolIcon::pixmap(m_symbol, symbolSize, tint, devicePixelRatioF()));
    }

private:
    QString m_symbol;
    bool m_recording;
    // The strength drawn now, which trails m_target while the animation runs.
    double m_strength = 0;
    double m_target = 0;
    QPointer<QVariantAnimation> m_animation;
};

// -- The panel ---------------------------------------------------------------------------------------

LiveDictationPanelView::LiveDictationPanelView(const RecordingSurfaceValues& values,
                                               std::shared_ptr<platform::MotionPreference> motion, QWidget* parent)
    : QWidget(parent)
    , m_values(values)
    , m_motion(std::move(motion))
{
    setObjectName(QStringLiteral("livePanel"));
    setFixedWidth(panelWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The shadow belongs to the free-standing panel only; inside the notch the panel has to blend
    // with its surroundings.
    if (!m_values.embeddedInNotch) {
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(28);
        shadow->setOffset(0, 6);
        shadow->setColor(blackAt(0.35));
        setGraphicsEffect(shadow);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 15, 22, 22);
    // Chosen once, because no setter changes the state.
    column->setSpacing(m_values.state.is(Kind::error) ? 10 : 18);
    // The column must exist by now, since build() fetches it through layout().
    build();
}

// Runs at construction and again for each new destination. It depends on nothing but m_values, so
// whatever must survive a rebuild has to be stored there.
void LiveDictationPanelView::build()
{
    QLayout* column = layout();
    // takeAt() hands over the layout item but not its widget, so the two are disposed of
    // separately.
    while (QLayoutItem* item = column->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    // The braces evaluate from left to right, so m_status already points to the new label when
    // buildMain() refreshes the texts.
    QList<QWidget*> parts{buildHeader(), buildMain()};
    // The caption-settings link would lead to a desktop page that serves speech models; no
    // desktop has one, so it is never offered.
    if (m_values.state.is(Kind::error) && m_values.onRetry)
        parts.append(buildRetryRow());
    m_header = parts.front();
    for (QWidget* part : parts) {
        column->addWidget(part);
        // A child added to a parent that is already visible stays hidden until shown, which
        // matters when a rebuild happens on screen.
        part->show();
    }
    updateGeometry();
}

// The finish button appears only while recording and the icon only when there is one; the close
// button is there in every state.
QWidget* LiveDictationPanelView::buildHeader()
{
    const DictationState& state = m_values.state;
    const bool recording = state.is(Kind::recording);
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);

    const QString symbol = recording                              ? QStringLiteral("mic.fill")
                           : DictationHud::isNoSpeechFailure(state) ? QStringLiteral("mic.slash")
                                                                    : QStringLiteral("text.bubble.fill");
    m_orb = new Orb(symbol, recording, header);
    m_orb->setObjectName(QStringLiteral("orb"));
    row->addWidget(m_orb);

    m_status = makeLabel(statusLine(), 12, QFont::Medium, whiteAt(0.65), header);
    m_status->setObjectName(QStringLiteral("statusLine"));
    row->addWidget(m_status);
    row->addStretch(1);

    if (!m_values.destinationIcon.isNull()) {
        auto* icon = new QLabel(header);
        icon->setObjectName(QStringLiteral("destinationIcon"));
        const qreal ratio = devicePixelRatioF();
        // Scaled in device pixels and then marked with the ratio: at ratio 2 the image fits 36 by
        // 36 pixels and is drawn as 18 by 18.
        QImage scaled = m_values.destinationIcon.scaled(QSize(18, 18) * ratio, Qt::KeepAspectRatio,
                                                         Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(ratio);
        icon->setPixmap(QPixmap::fromImage(scaled));
        icon->setFixedSize(18, 18);
        icon->setAlignment(Qt::AlignCenter);
        icon->setToolTip(QStringLiteral("Dictating into ") + m_values.destinationName);
        icon->setAccessibleName(QStringLiteral("Destination: ") + m_values.destinationName);
        row->addWidget(icon);
    }
    if (recording) {
        HudCapsuleButton::Look look;
        look.font = panelFont(11, QFont::DemiBold);
        look.fill = whiteAt(0.12);
        look.textColour = HudColors::foreground();
        look.horizontalPadding = 11;
        look.verticalPadding = 7;
        look.symbol = QStringLiteral("stop.fill");
        auto* finish = new HudCapsuleButton(QStringLiteral("Finish"), look, header);
        finish->setObjectName(QStringLiteral("finishButton"));
        finish->setToolTip(QStringLiteral("Stop recording and insert text"));
        finish->setAccessibleName(QStringLiteral("Stop recording and insert text"));
        // The connection keeps its own copy of the callback. An empty one makes the click do
        // nothing.
        connect(finish, &QAbstractButton::clicked, header, [action = m_values.onStop] {
            if (action)
                action();
        });
        row->addWidget(finish);
    }
    auto* close = new HudCircleButton(QStringLiteral("xmark"), QSize(26, 32), {11, whiteAt(0.6), std::nullopt}, header);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setToolTip(QStringLiteral("Cancel dictation (Escape)"));
    close->setAccessibleName(QStringLiteral("Cancel dictation"));
    connect(close, &QAbstractButton::clicked, header, [action = m_values.onCancel] {
        if (action)
            action();
    });
    row->addWidget(close);
    // A new orb starts at strength 0, so the stored level is applied again after a rebuild.
    setLevel(m_values.level);
    return header;
}

QWidget* LiveDictationPanelView::buildMain()
{
    // With no words to show, a heading and advice take the place of the transcript. The advice
    // speaks of saved audio only when a retry is offered.
    if (DictationHud::isNoSpeechFailure(m_values.state)) {
        auto* outcome = new QWidget(this);
        outcome->setObjectName(QStringLiteral("noWordsOutcome"));
        auto* stack = new QVBoxLayout(outcome);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(7);
        stack->addWidget(makeLabel(QStringLiteral("We didn’t catch any words"), 18, QFont::DemiBold,
                                   whiteAt(0.95), outcome));
        const QString advice = m_values.onRetry
                                   ? QStringLiteral("Your audio is saved. You can listen to it or try transcribing it again.")
                                   : QStringLiteral("Try speaking closer to your microphone, then start a new dictation.");
        // A limit of 0 shows the advice in full, however many lines it takes.
        auto* explanation = new HeadTruncatedText(advice, panelFont(12), whiteAt(0.6), 3, 0, outcome);
        explanation->setObjectName(QStringLiteral("advice"));
        stack->addWidget(explanation);
        // Tells refreshTexts() that there is no transcript, so later calls update the status line
        // alone.
        m_text = nullptr;
        return outcome;
    }
    m_text = new HeadTruncatedText(QString(), panelFont(15, QFont::Medium), whiteAt(0.92), 4, textLineLimit, this);
    m_text->setObjectName(QStringLiteral("liveText"));
    // The transcript is created empty and filled here, so its first text, colour and accessible
    // name follow the same rules as later updates.
    refreshTexts();
    return m_text;
}

// Call this only with onRetry set, as build() does: the callback is connected directly, without
// the test for an empty one that the header buttons make.
QWidget* LiveDictationPanelView::buildRetryRow()
{
    const bool noSpeech = DictationHud::isNoSpeechFailure(m_values.state);
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("retryRow"));
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);

    HudCapsuleButton::Look primary;
    primary.font = panelFont(12, QFont::Medium);
    primary.fill = Qt::white;
    primary.textColour = Qt::black;
    auto* retry = new HudCapsuleButton(noSpeech ? QStringLiteral("Try again") : QStringLiteral("Retry transcription"),
                                       primary, block);
    retry->setObjectName(QStringLiteral("retryButton"));
    connect(retry, &QAbstractButton::clicked, block, m_values.onRetry);
    buttons->addWidget(retry);
    // Reviewing is optional, so its button appears only when there is a callback to run.
    if (m_values.onOpenSaved) {
        HudCapsuleButton::Look secondary = primary;
        secondary.fill = whiteAt(0.08);
        secondary.textColour = whiteAt(0.85);
        auto* review = new HudCapsuleButton(QStringLiteral("Review audio"), secondary, block);
        review->setObjectName(QStringLiteral("reviewButton"));
        connect(review, &QAbstractButton::clicked, block, m_values.onOpenSaved);
        buttons->addWidget(review);
    }
    buttons->addStretch(1);
    stack->addLayout(buttons);
    stack->addWidget(makeLabel(QStringLiteral("You can close this panel. Your audio stays in Dictations."), 11,
                               QFont::Normal, whiteAt(0.5), block));
    return block;
}

QString LiveDictationPanelView::statusLine() const
{
    return DictationHud::liveStatusLine(m_values.state, m_values.liveMessage);
}

QString LiveDictationPanelView::displayText() const
{
    return DictationHud::liveDisplayText(m_values.state, m_values.liveText, m_values.liveMessage);
}

QString LiveDictationPanelView::orbSymbol() const
{
    return m_orb ? m_orb->symbol() : QString();
}

double LiveDictationPanelView::orbStrength() const
{
    return m_orb ? m_orb->strength() : 0;
}

// Brings the status line and transcript in line with m_values; either may be absent.
void LiveDictationPanelView::refreshTexts()
{
    if (m_status)
        m_status->setText(statusLine());
    if (!m_text)
        return;
    const QString shown = displayText();
    m_text->setText(shown);
    // The brighter colour is kept for spoken words. While there are none, whatever is shown in
    // their place is dimmer.
    m_text->setColour(m_values.liveText.isEmpty() ? whiteAt(0.6) : whiteAt(0.92));
    // Has to follow setText(), which sets the accessible name to the bare text.
    if (m_values.state.is(Kind::recording))
        m_text->setAccessibleName(QStringLiteral("Live transcript, provisional: ") + shown);
}

// The level is stored as given, even without an orb, so that the next buildHeader() can apply it.
void LiveDictationPanelView::setLevel(double level)
{
    m_values.level = level;
    if (!m_orb)
        return;
    // Outside a recording the orb rests at 0. The square root lifts quiet speech: a level of 0.04
    // gives strength 0.2, and 0.25 gives 0.5.
    const double clamped = m_values.state.is(Kind::recording) ? std::clamp(level, 0.0, 1.0) : 0.0;
    m_orb->setStrength(std::sqrt(clamped), !hudReducesMotion(m_motion));
}

void LiveDictationPanelView::setText(const QString& text)
{
    m_values.liveText = text;
    refreshTexts();
}

void LiveDictationPanelView::setMessage(const QString& message)
{
    m_values.liveMessage = message;
    refreshTexts();
}

// Rebuilds everything because the icon's widget exists only for a non-null image. Text, message
// and level come back from m_values.
void LiveDictationPanelView::setDestination(const QImage& icon, const QString& name)
{
    m_values.destinationIcon = icon;
    m_values.destinationName = name;
    build();
}

QSize LiveDictationPanelView::sizeHint() const
{
    // Short content still gets the minimum height, and taller content makes the panel grow.
    int height = panelMinimumHeight;
    height = std::max(height, layoutHeight(layout(), panelWidth));
    return {panelWidth, height};
}

void LiveDictationPanelView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    // In the notch the corners stay square and there is no border, so no edge shows.
    if (m_values.embeddedInNotch) {
        painter.fillRect(frame, Qt::black);
        return;
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(frame, 30, 30);
    painter.setPen(QPen(whiteAt(0.12), 1));
    painter.setBrush(Qt::NoBrush);
    // Inset by half a pixel to keep the border inside the panel, with the radius reduced from 30
    // to 29.5 so that it runs parallel to the fill's edge.
    painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), 29.5, 29.5);
}

} // namespace kestrelink
