/*
 * Shows the meeting chat as a stack of two pages, an empty state with suggestion cards and the
 * message list, above a composer with its send or stop button and its choice of meetings. The
 * model's changes come back through refresh, queued and merged into one turn, while the text of a
 * growing answer takes a shorter path through a single-shot timer to one row of the list. The
 * draft lives in the shared library state when the context has one, and otherwise in the composer,
 * so code that needs it goes through draft(). A hidden view marks itself stale and catches up when
 * it is shown.
 */
#include "app/notes/MeetingChatView.h"

#include "app/notes/ChatComposer.h"
#include "app/notes/FormattedNotesView.h"
#include "app/notes/MeetingChatMessageList.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/TextColours.h"
#include "core/common/PlatformTexts.h"
#include "core/library/LibraryEntryText.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryViewState.h"
#include "core/notes/MeetingChatController.h"
#include "platform/clipboard/Clipboard.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QStackedWidget>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

QColor primaryText() { return whiteAt(0.92); }
QColor tertiaryText() { return whiteAt(0.35); }

// Gaps between the cards: this one in the three-column row, cardSpacingLines between cards stacked
// as lines.
constexpr int cardSpacingTiles = 10;
// Between the send button's fill and its edge, where the focus ring goes.
constexpr int focusRoom = 3;
constexpr int cardSpacingLines = 8;
// Decides when the cards fit side by side: three of them and two gaps need 3 * 130 + 2 * 10 = 410
// px. Below that layoutCards stacks them.
constexpr int cardMinimumWidth = 130;
// At this full width a tile is (570 - 2 * 10) / 3 = 183 px wide.
constexpr int cardsMaximumWidth = 570;

QPainterPath roundedPath(const QRectF& rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The tile over the empty chat: a soft accent gradient with the sparkles in its middle.
class SparkleTile : public QWidget {
public:
    SparkleTile(QColor accent, QWidget* parent) : QWidget(parent), m_accent(accent) { setFixedSize(60, 60); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor from = m_accent;
        from.setAlphaF(0.16f);
        QColor to = m_accent;
        to.setAlphaF(0.03f);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, from);
        gradient.setColorAt(1, to);
        // A 1 px pen is centred on its path, so the box is drawn in by half a pixel: the border
        // then covers whole pixels and is not cut at the widget's edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.fillPath(roundedPath(box, 18), gradient);
        QColor border = m_accent;
        border.setAlphaF(0.18f);
        painter.setPen(QPen(border, 1));
        painter.drawPath(roundedPath(box, 18));
        // The pixmap is asked for at the screen's pixel ratio and drawn into a rectangle of 25
        // logical pixels, which keeps it sharp on scaled displays.
        const QPixmap symbol = SymbolIcon::pixmap(QStringLiteral("sparkles"), 25, m_accent, devicePixelRatioF());
        painter.drawPixmap(QRect((width() - 25) / 2, (height() - 25) / 2, 25, 25), symbol);
    }

private:
    QColor m_accent;
};

// The composer's box: a faint gradient with a thin light border. It wears the field's focus
// ring (FocusRing::showFor): the field has no frame of its own.
class ComposerBoxFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, whiteAt(0.055));
        gradient.setColorAt(1, whiteAt(0.025));
        // The fill goes first, as the border runs half over it.
        painter.fillPath(roundedPath(box, 16), gradient);
        painter.setPen(QPen(whiteAt(0.1), 1));
        painter.drawPath(roundedPath(box, 16));
    }
};

// The place of the suggestion cards: as wide as it may be, up to its maximum.
class CardsHolder : public QWidget {
public:
    using QWidget::QWidget;
    // The layout centres the holder, and a centred widget gets no more width than its hint, so the
    // hint names the maximum. The height is whatever layoutCards fixed last.
    QSize sizeHint() const override { return {cardsMaximumWidth, height()}; }
    // A minimum width of zero lets the holder narrow below three tiles, which is what makes
    // layoutCards change to lines.
    QSize minimumSizeHint() const override { return {0, height()}; }
};

// A button that looks like plain accent text: flat, with no border or padding, so its focus ring
// is what marks it out for the keyboard.
QPushButton* makeAccentButton(const QString& title, const QColor& accent, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(panelFont(11));
    button->setCursor(Qt::PointingHandCursor);
    FullAreaButtonStyle::apply(button);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    FocusRing::showOn(*button, 6);
    setTextColor(button, accent);
    return button;
}

} // namespace

// ---- suggestion card

MeetingChatSuggestionCard::MeetingChatSuggestionCard(const MeetingChatSuggestion& suggestion, QColor accent,
                                                     QWidget* parent)
    : QAbstractButton(parent), m_suggestion(suggestion), m_accent(accent)
{
    // The card paints its texts itself and sets no button text, so a screen reader gets the
    // question that a click sends.
    setAccessibleName(suggestion.question);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    m_hoverAnimation = new QVariantAnimation(this);
    m_hoverAnimation->setDuration(150);
    m_hoverAnimation->setEasingCurve(QEasingCurve::OutCubic);
    // Each step of the animation stores the hover as a fraction from 0 to 1, from which paintEvent
    // mixes the fill and the border.
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hover = value.toReal();
        update();
    });
}

// Starts from the present fraction, not from an end, so a pointer that leaves halfway causes no
// jump: left at 0.6, the card fades from 0.6 to 0 in the same 150 ms.
void MeetingChatSuggestionCard::animateHover(bool hovered)
{
    m_hovered = hovered;
    m_hoverAnimation->stop();
    m_hoverAnimation->setStartValue(m_hover);
    m_hoverAnimation->setEndValue(hovered ? 1.0 : 0.0);
    m_hoverAnimation->start();
}

// Changes between the tall tile and the wide line. layoutCards calls this at every resize of the
// holder, so an unchanged form returns before it asks for a new layout or drawing.
void MeetingChatSuggestionCard::setTile(bool tile)
{
    if (tile == m_tile)
        return;
    m_tile = tile;
    updateGeometry();
    update();
}

QSize MeetingChatSuggestionCard::sizeHint() const
{
    const int texts = QFontMetrics(panelFont(12, QFont::DemiBold)).height() + 4 + QFontMetrics(panelFont(11)).height();
    if (m_tile)
        return {cardMinimumWidth, 15 + 16 + 14 + texts + 15};
    return {cardMinimumWidth, 12 + std::max(16, texts) + 12};
}

void MeetingChatSuggestionCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.4);
    const bool pressed = isDown();
    if (pressed) {
        // Pressed cards shrink a little about their centre.
        painter.translate(width() / 2.0, height() / 2.0);
        // Scaling works from the origin, so the origin is moved to the card's centre before it and
        // back after it. Everything drawn later shrinks too, the focus ring included.
        painter.scale(0.98, 0.98);
        painter.translate(-width() / 2.0, -height() / 2.0);
    }
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A press has a fixed fill that overrides the hover. Otherwise the opacity runs from 0.025 to
    // 0.065, so a half-finished hover gives 0.045.
    painter.fillPath(roundedPath(box, 12), whiteAt(pressed ? 0.09 : 0.025 + (0.065 - 0.025) * m_hover));
    painter.setPen(QPen(whiteAt(0.07 + (0.16 - 0.07) * m_hover), 1));
    painter.drawPath(roundedPath(box, 12));

    const qreal ratio = devicePixelRatioF();
    const QPixmap symbol = SymbolIcon::pixmap(m_suggestion.symbol, 16, m_accent, ratio);
    const QPixmap arrow = SymbolIcon::pixmap(QStringLiteral("arrow.up.right"), 10, tertiaryText(), ratio);
    const QFont titleFont = panelFont(12, QFont::DemiBold);
    const QFont subtitleFont = panelFont(11);
    const int titleHeight = QFontMetrics(titleFont).height();
    const int subtitleHeight = QFontMetrics(subtitleFont).height();
    // Draws the title and, 4 px under it, the subtitle, both cut with an ellipsis at the given
    // width. The caller picks the place, which is how the two forms share it.
    auto drawTexts = [&](int x, int y, int width) {
        painter.setFont(titleFont);
        painter.setPen(primaryText());
        painter.drawText(QRect(x, y, width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(titleFont).elidedText(m_suggestion.title, Qt::ElideRight, width));
        painter.setFont(subtitleFont);
        painter.setPen(DarkAppearance::secondaryText());
        painter.drawText(QRect(x, y + titleHeight + 4, width, subtitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(subtitleFont).elidedText(m_suggestion.subtitle, Qt::ElideRight, width));
    };
    if (m_tile) {
        painter.drawPixmap(QRect(15, 15, 16, 16), symbol);
        painter.drawPixmap(QRect(width() - 15 - 10, 18, 10, 10), arrow);
        // The texts start under the symbol at 15 + 16 + 14 = 45 and leave 15 px free on both
        // sides, as sizeHint reckons.
        drawTexts(15, 15 + 16 + 14, width() - 30);
    } else {
        const int middle = height() / 2;
        painter.drawPixmap(QRect(12 + 3, middle - 8, 16, 16), symbol);
        painter.drawPixmap(QRect(width() - 12 - 10, middle - 5, 10, 10), arrow);
        // The 16 px symbol stands in the middle of a 22 px column, so the texts begin at 46. On a
        // card 300 px wide they get 300 - 46 - 34 = 220 px and end at 266, which leaves 12 px
        // before the arrow at 278.
        const int textX = 12 + 22 + 12;
        drawTexts(textX, middle - (titleHeight + 4 + subtitleHeight) / 2, width() - textX - 12 - 10 - 12);
    }
    if (hasFocus())
        FocusRing::paint(painter, QRectF(rect()), 12);
}

void MeetingChatSuggestionCard::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    animateHover(true);
}

void MeetingChatSuggestionCard::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    animateHover(false);
}

// ---- action button

MeetingChatActionButton::MeetingChatActionButton(QColor accent, QWidget* parent)
    : QAbstractButton(parent), m_accent(accent)
{
    setFixedSize(32, 32);
    setCursor(Qt::PointingHandCursor);
    FullAreaButtonStyle::apply(this);
    // Begins as a send button that cannot be pressed; refreshContext sets the real state once the
    // view has its parts.
    setMode(false, false);
}

// Puts the button in one of three states: stop, ready to send, or nothing to send. The tooltip and
// the accessible name change along with it, since the button shows nothing but a symbol.
void MeetingChatActionButton::setMode(bool stop, bool canSend)
{
    m_stop = stop;
    m_canSend = canSend;
    const QString label = stop ? QStringLiteral("Stop response") : QStringLiteral("Send message");
    setToolTip(label);
    setAccessibleName(label);
    // Stop works whatever the draft holds: the composer is often empty while an answer comes in,
    // and canSend must not block it then.
    setEnabled(stop || canSend);
    update();
}

void MeetingChatActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The opacity from the style applies to the fill and the symbol; it is set back to 1 before
    // the focus ring, which keeps its full strength.
    painter.setOpacity(FullAreaButtonStyle::opacity(this));
    QColor fill = m_accent;
    QColor symbolColor = Qt::black;
    QString symbol = QStringLiteral("arrow.up");
    int size = 15;
    if (m_stop) {
        fill.setAlphaF(0.2f);
        symbolColor = m_accent;
        symbol = QStringLiteral("stop.fill");
        size = 12;
    } else if (!m_canSend) {
        fill = whiteAt(0.07);
        symbolColor = DarkAppearance::secondaryText();
    }
    // The fill leaves room round it for the focus ring, which no accent colour can hide.
    painter.fillPath(roundedPath(QRectF(rect()).adjusted(focusRoom, focusRoom, -focusRoom, -focusRoom), 10 - focusRoom),
                     fill);
    // Centres the symbol in the 32 px button: the arrow of 15 px starts at 8, the stop sign of 12
    // px at 10.
    painter.drawPixmap(QRect((width() - size) / 2, (height() - size) / 2, size, size),
                       SymbolIcon::pixmap(symbol, size, symbolColor, devicePixelRatioF()));
    if (hasFocus() && isEnabled()) {
        painter.setOpacity(1);
        FocusRing::paint(painter, QRectF(rect()), 10);
    }
}

// ---- the view

MeetingChatView::MeetingChatView(MeetingChatViewModel* model, Context context, QWidget* parent)
    : QWidget(parent), m_model(model), m_context(std::move(context))
{
    // The view takes ownership of the model, which is destroyed with it. Whoever passed the model
    // in must not delete it or use it after the view is gone.
    m_model->setParent(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_main = new QStackedWidget(this);
    // The first page added is the one shown at first. makeEmptyState parents its area to m_main,
    // so the stack has to exist by now.
    m_main->addWidget(makeEmptyState());
    m_list = new MeetingChatMessageList(m_main);
    m_list->setSurface(m_context.surface);
    m_main->addWidget(m_list);
    column->addWidget(m_main, 1);
    // Makes the composer, the action button and the labels that the connections below and refresh
    // use, so it has to come before them.
    column->addWidget(makeComposerArea());

    connect(m_model, &MeetingChatViewModel::changed, this, &MeetingChatView::scheduleRefresh);
    // However many fragments arrive, the growing answer is shown at most once a frame.
    m_liveText.setSingleShot(true);
    m_liveText.setObjectName(QStringLiteral("chat live text"));
    connect(&m_liveText, &QTimer::timeout, this, &MeetingChatView::showLiveText);
    // Text that arrives while the chat is hidden starts no timer; the stale mark lets showEvent
    // bring the whole view up to date instead.
    connect(m_model, &MeetingChatViewModel::liveTextChanged, this, [this] {
        if (!isVisible()) {
            m_stale = true;
            return;
        }
        scheduleLiveText();
    });
    // A new scope or choice is the user's own act, so it is shown at once and not through the
    // queued refresh.
    connect(m_model, &MeetingChatViewModel::scopeChanged, this, &MeetingChatView::refresh);
    connect(m_model, &MeetingChatViewModel::chosenChanged, this, &MeetingChatView::refresh);
    connect(m_list, &MeetingChatMessageList::openMeeting, this, [this](const QUuid& id) {
        if (m_context.openMeeting)
            m_context.openMeeting(id);
    });
    connect(m_list, &MeetingChatMessageList::copyAnswer, this, &MeetingChatView::copyAnswer);
    connect(m_list, &MeetingChatMessageList::openProviderSettings, this, [this] {
        if (m_context.openProviderSettings)
            m_context.openProviderSettings();
    });
    connect(m_list, &MeetingChatMessageList::reviewAsNotes, this, &MeetingChatView::reviewAsNotes);
    connect(m_list, &MeetingChatMessageList::stopsChanged, this, &MeetingChatView::orderFocus);
    connect(m_list, &MeetingChatMessageList::retryAnswer, this, &MeetingChatView::retryAnswer);
    if (m_context.state) {
        // The question is shared and can be changed from outside this view, so the composer takes
        // the new text and the send button and placeholder are judged again.
        connect(m_context.state, &LibraryViewState::questionChanged, this, [this] {
            m_composer->setDraft(draft());
            refreshContext();
        });
        m_composer->setDraft(draft());
    }
    // Typing goes to the shared state first, because refreshContext reads the draft back from
    // there when it decides whether the button can send.
    connect(m_composer, &ChatComposer::draftEdited, this, [this](const QString& text) {
        if (m_context.state)
            m_context.state->setQuestion(text);
        refreshContext();
    });
    connect(m_composer, &ChatComposer::sendRequested, this, &MeetingChatView::send);
    // Fills the view while it is still hidden, which refresh allows until it has once run visibly.
    refresh();
}

QWidget* MeetingChatView::makeEmptyState()
{
    m_empty = new QScrollArea(m_main);
    // Its cards take the focus; the area itself does not.
    m_empty->setFocusPolicy(Qt::NoFocus);
    m_empty->setFrameShape(QFrame::NoFrame);
    m_empty->setWidgetResizable(true);
    m_empty->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_empty->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_empty->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(16, 28, 16, 28);
    // This stretch and the one after the stack centre the contents when there is room to spare;
    // when there is not, the margins remain and the area scrolls.
    outer->addStretch(1);
    auto* stack = new QVBoxLayout;
    stack->setSpacing(24);
    outer->addLayout(stack);
    outer->addStretch(1);

    auto* header = new QVBoxLayout;
    header->setSpacing(15);
    header->addWidget(new SparkleTile(m_context.accent, content), 0, Qt::AlignHCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    m_emptyTitle = makeLabel(QString(), 25, QFont::DemiBold, whiteAt(0.93), content);
    // font() gives a copy, so the changed spacing has to be set on the label again.
    QFont titleFont = m_emptyTitle->font();
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.5);
    m_emptyTitle->setFont(titleFont);
    m_emptySubtitle = makeLabel(QString(), 13, QFont::Normal, DarkAppearance::secondaryText(), content);
    for (QLabel* label : {m_emptyTitle, m_emptySubtitle}) {
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        texts->addWidget(label);
    }
    header->addLayout(texts);
    stack->addLayout(header);

    m_cardsHolder = new CardsHolder(content);
    m_cardsHolder->setMaximumWidth(cardsMaximumWidth);
    m_cardsHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The holder has no layout of its own; its resize events, seen in eventFilter, are what place
    // the cards.
    m_cardsHolder->installEventFilter(this);
    // The wide form is one row divided by three. At 570 px a fourth card would start at 3 * (183 +
    // 10) = 579, outside the holder, so another suggestion needs layoutCards changed as well.
    for (const MeetingChatSuggestion& suggestion : MeetingChatSuggestion::all()) {
        auto* card = new MeetingChatSuggestionCard(suggestion, m_context.accent, m_cardsHolder);
        // The handler keeps its own copy of the question, as the loop's reference ends with the
        // loop.
        connect(card, &QAbstractButton::clicked, this, [this, question = suggestion.question] { askSuggestion(question); });
        m_cards.append(card);
    }
    stack->addWidget(m_cardsHolder, 0, Qt::AlignHCenter);

    m_hintRow = new QWidget(content);
    auto* hint = new QHBoxLayout(m_hintRow);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(6);
    hint->addStretch(1);
    hint->addWidget(makeSymbol(QStringLiteral("text.alignleft"), 11, DarkAppearance::secondaryText(), m_hintRow));
    m_hint = makeLabel(QString(), 11, QFont::Normal, DarkAppearance::secondaryText(), m_hintRow);
    hint->addWidget(m_hint);
    hint->addStretch(1);
    stack->addWidget(m_hintRow);

    m_empty->setWidget(content);
    // QScrollArea::setWidget turns on the background fill of the widget it is given, so it is
    // turned off again here. Without this the content would paint over the surface behind the
    // chat.
    content->setAutoFillBackground(false);
    return m_empty;
}

QWidget* MeetingChatView::makeComposerArea()
{
    auto* area = new QWidget(this);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 12, 0, 2);
    column->setSpacing(9);

    m_error = makeLabel(QString(), 11, QFont::Normal, DarkAppearance::orange(), area);
    m_error->setWordWrap(true);
    m_error->setAlignment(Qt::AlignHCenter);
    column->addWidget(m_error);

    auto* box = new ComposerBoxFrame(area);
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(15, 15, 15, 15);
    boxColumn->setSpacing(14);

    auto* inputLine = new QHBoxLayout;
    inputLine->setSpacing(12);
    auto* input = new QWidget(box);
    input->setMinimumHeight(36);
    auto* inputGrid = new QGridLayout(input);
    inputGrid->setContentsMargins(0, 0, 0, 0);
    // The placeholder and the composer share one grid cell. The composer is made later and so lies
    // on top, and refreshContext hides the placeholder as soon as there is a draft.
    m_placeholder = makeLabel(QString(), 14, QFont::Normal, DarkAppearance::secondaryText(), input);
    m_placeholder->setContentsMargins(0, 3, 0, 0);
    inputGrid->addWidget(m_placeholder, 0, 0, Qt::AlignTop | Qt::AlignLeft);
    m_composer = new ChatComposer(input);
    FocusRing::showFor(*box, *m_composer, 16);
    inputGrid->addWidget(m_composer, 0, 0, Qt::AlignTop);
    inputLine->addWidget(input, 1, Qt::AlignBottom);
    m_action = new MeetingChatActionButton(m_context.accent, box);
    // What a click does is decided when it comes, from the state that setMode left, so one
    // connection serves both stop and send.
    connect(m_action, &QAbstractButton::clicked, this, [this] {
        if (m_action->isStop())
            m_model->stop();
        else
            send();
    });
    inputLine->addWidget(m_action, 0, Qt::AlignBottom);
    boxColumn->addLayout(inputLine);

    auto* contextRow = new QHBoxLayout;
    contextRow->setSpacing(8);
    m_scope = new QToolButton(box);
    m_scope->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_scope->setPopupMode(QToolButton::InstantPopup);
    m_scope->setFont(panelFont(11, QFont::Medium));
    m_scope->setIconSize(QSize(11, 11));
    m_scope->setCursor(Qt::PointingHandCursor);
    m_scope->setToolTip(QStringLiteral("Choose which meetings to use as context"));
    m_scope->setAccessibleName(QStringLiteral("Ask about"));
    m_scope->setStyleSheet(QStringLiteral("QToolButton { background: rgba(255, 255, 255, 13); border: none;"
                                          " border-radius: 7px; padding: 6px 9px; }"
                                          "QToolButton::menu-indicator { image: none; width: 0; }"));
    setTextColor(m_scope, primaryText());
    FocusRing::showOn(*m_scope, 7);
    m_scopeMenu = new QMenu(m_scope);
    m_scopeMenu->setAccessibleName(m_scope->accessibleName());
    DarkAppearance::apply(m_scopeMenu);
    m_scopeMenu->addSection(QStringLiteral("Ask about"));
    auto* group = new QActionGroup(m_scopeMenu);
    for (MeetingChatScope scope :
         {MeetingChatScope::thisMeeting, MeetingChatScope::recentMeetings, MeetingChatScope::selectedMeetings}) {
        QAction* action = m_scopeMenu->addAction(MeetingChatViewModel::scopeTitle(scope));
        action->setCheckable(true);
        // refreshContext compares this number with the model's scope to tick the right entry.
        action->setData(int(scope));
        group->addAction(action);
        // Connected to triggered and not to toggled: refreshContext ticks these entries from code,
        // which emits toggled alone, so showing the scope cannot set it again.
        connect(action, &QAction::triggered, this, [this, scope] { m_model->setScope(scope); });
    }
    m_scope->setMenu(m_scopeMenu);
    contextRow->addWidget(m_scope);
    m_choose = makeAccentButton(QString(), m_context.accent, box);
    connect(m_choose, &QAbstractButton::clicked, this, &MeetingChatView::toggleChooser);
    contextRow->addWidget(m_choose);
    contextRow->addStretch(1);
    m_count = makeLabel(QString(), 10, QFont::Normal, tertiaryText(), box);
    contextRow->addWidget(m_count);
    // refreshContext shows and hides this row as the parent of m_recording, so the label has to
    // stay its direct child.
    auto* recordingRow = new QWidget(box);
    auto* recording = new QHBoxLayout(recordingRow);
    recording->setContentsMargins(0, 0, 0, 0);
    recording->setSpacing(4);
    QColor red = DarkAppearance::red();
    red.setAlphaF(0.8f);
    recording->addWidget(makeSymbol(QStringLiteral("record.circle"), 10, red, recordingRow));
    m_recording = makeLabel(QStringLiteral("Recording"), 10, QFont::Normal, red, recordingRow);
    recording->addWidget(m_recording);
    contextRow->addWidget(recordingRow);
    boxColumn->addLayout(contextRow);
    column->addWidget(box);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(4, 0, 4, 0);
    footer->addWidget(makeLabel(QStringLiteral("Answers grounded in your transcripts"), 10, QFont::Normal,
                                tertiaryText(), area));
    footer->addStretch(1);
    footer->addWidget(makeLabel(PlatformTexts::chatComposerKeys(), 10, QFont::Normal, tertiaryText(), area));
    column->addLayout(footer);
    return area;
}

// The one place that knows where the draft is kept. Reading the composer directly would miss the
// shared state, which wins when there is one.
QString MeetingChatView::draft() const
{
    return m_context.state ? m_context.state->question() : m_composer->draft();
}

bool MeetingChatView::showsEmptyState() const { return m_main->currentWidget() == m_empty; }

void MeetingChatView::showLiveText()
{
    // The view can be hidden between the start of the timer and its end, so visibility is checked
    // here again.
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    // Without a live row there is nothing to show, and the list stays as it is.
    if (const std::optional<MeetingChatRow> row = m_model->liveRow())
        m_list->updateRow(*row);
}

void MeetingChatView::scheduleLiveText()
{
    // A running timer is left alone. Starting it again for each fragment would push the frame back
    // as long as text keeps coming.
    if (m_liveText.isActive())
        return;
    const qreal rate = screen() ? screen()->refreshRate() : 60;
    // One frame of the screen in whole milliseconds: 16 at 60 Hz, 6 at 144 Hz. The inner bound
    // keeps a reported rate of 0 from dividing by zero, and the outer one keeps the wait from
    // reaching 0.
    m_liveText.start(std::max(1, int(1000 / std::max<qreal>(rate, 1))));
}

void MeetingChatView::showEvent(QShowEvent* event)
{
    // The widget already counts as visible here, so the refresh below gets past its own check for
    // a hidden chat.
    QWidget::showEvent(event);
    if (m_stale)
        refresh();
}

// A question sent or an answer ended changes the library and the answer's state one after the
// other: the view is built again once for both, in a turn of its own, so that neither the
// change nor the drawing after it holds the event loop for the whole of it.
void MeetingChatView::scheduleRefresh()
{
    if (m_refreshScheduled)
        return;
    m_refreshScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct refresh in the meantime clears the flag, and this queued call then has
            // nothing left to do.
            if (m_refreshScheduled)
                refresh();
        },
        Qt::QueuedConnection);
}

void MeetingChatView::refresh()
{
    // Cleared before the early return below; left set by a hidden chat, it would keep
    // scheduleRefresh from queueing again.
    m_refreshScheduled = false;
    // A hidden chat catches up when it shows again.
    if (!isVisible() && m_shownOnce) {
        m_stale = true;
        return;
    }
    m_stale = false;
    // Becomes true in a refresh that runs while the chat is visible. Until then hidden refreshes,
    // the constructor's among them, do the full work, so the first show finds the view filled.
    m_shownOnce = m_shownOnce || isVisible();
    const QList<MeetingChatRow> rows = m_model->rows();
    // The saves of a growing answer change the library twice a second: its text, shown along
    // with the rest of the view, would make these turns the longest of the answer. The live
    // text's own frame shows it.
    QUuid growing;
    // The id stays null unless an answer is coming in, and a null id tells setRows to treat the
    // rows alike.
    if (m_model->isResponding()) {
        for (const MeetingChatRow& row : rows) {
            if (row.message.state == MeetingChatMessage::State::responding)
                growing = row.message.id;
        }
    }
    // With no growing answer a frame still waiting is dropped. Otherwise one is asked for, because
    // setRows leaves the text of that row untouched.
    if (growing.isNull())
        m_liveText.stop();
    else
        scheduleLiveText();
    if (rows.isEmpty()) {
        m_main->setCurrentWidget(m_empty);
        m_shownMessages = false;
    } else {
        // Rows placed in a list that is still hidden show with it in one pass; shown one by
        // one, each would lay the whole list out again.
        m_list->setRows(rows, growing);
        m_main->setCurrentWidget(m_list);
        m_shownMessages = true;
    }
    m_emptyTitle->setText(m_model->emptyTitle());
    m_emptySubtitle->setText(m_model->emptySubtitle());
    const bool cardsEnabled = m_model->suggestionsEnabled();
    for (MeetingChatSuggestionCard* card : std::as_const(m_cards))
        card->setEnabled(cardsEnabled);
    const std::optional<QString> hint = m_model->hint();
    m_hint->setText(hint.value_or(QString()));
    m_hintRow->setVisible(bool(hint));

    // (The library's own storage message stands once, in the window.)
    m_error->setText(m_refusal.value_or(QString()));
    m_error->setVisible(bool(m_refusal));
    refreshContext();
}

// The part of a refresh that depends on the draft, the scope and the chosen meetings. It runs at
// every edit of the draft, so it stays clear of the message rows.
void MeetingChatView::refreshContext()
{
    m_action->setMode(m_model->isResponding(), m_model->canSend(draft()));
    const MeetingChatScope scope = m_model->scope();
    m_scope->setEnabled(m_model->canChangeScope());
    m_scope->setText(MeetingChatViewModel::scopeTitle(scope));
    m_scope->setIcon(QIcon(SymbolIcon::pixmap(
        scope == MeetingChatScope::thisMeeting ? QStringLiteral("doc.text") : QStringLiteral("square.stack"), 11,
        m_context.accent, devicePixelRatioF())));
    // The menu also holds its section heading, which is not checkable and has no scope to compare.
    for (QAction* action : m_scopeMenu->actions()) {
        if (action->isCheckable())
            action->setChecked(action->data().toInt() == int(scope));
    }
    const bool selecting = scope == MeetingChatScope::selectedMeetings;
    m_choose->setVisible(selecting);
    m_choose->setEnabled(m_model->canChangeScope());
    m_choose->setText(QStringLiteral("Choose \u00b7 ") + QString::number(m_model->chosen().size()));
    // The chooser makes sense for selected meetings alone, so a change to another scope closes it.
    if (!selecting && m_chooser)
        m_chooser->close();
    const std::optional<QString> count = m_model->contextCount();
    m_count->setText(count.value_or(QString()));
    m_count->setVisible(bool(count));
    // The count and the recording mark take turns at the end of the row: one shows exactly when
    // the other does not.
    m_recording->parentWidget()->setVisible(!count);
    m_placeholder->setText(m_model->placeholder());
    m_placeholder->setVisible(draft().isEmpty());
    refreshChooser();
}

bool MeetingChatView::eventFilter(QObject* watched, QEvent* event)
{
    // The event is looked at and passed on, so the holder still handles its own resize.
    if (watched == m_cardsHolder && event->type() == QEvent::Resize)
        layoutCards();
    return QWidget::eventFilter(watched, event);
}

// Places the cards by the holder's width: one row of three from 410 px up, stacked lines below
// that. The form is set before the size hint is read, because the hint depends on it.
void MeetingChatView::layoutCards()
{
    const int width = m_cardsHolder->width();
    const bool tiles = width >= 3 * cardMinimumWidth + 2 * cardSpacingTiles;
    int y = 0;
    if (tiles) {
        // Whole pixels are used, so up to 2 px stay free on the right: at 570 px the cards are 183
        // wide and end at 569.
        const int cardWidth = (width - 2 * cardSpacingTiles) / 3;
        int x = 0;
        int height = 0;
        for (MeetingChatSuggestionCard* card : std::as_const(m_cards)) {
            card->setTile(true);
            // A tile's height comes from its fonts and not from its texts, so the tiles are
            // equally high and the last value serves for the row.
            height = card->sizeHint().height();
            card->setGeometry(x, 0, cardWidth, height);
            x += cardWidth + cardSpacingTiles;
        }
        y = height;
    } else {
        for (MeetingChatSuggestionCard* card : std::as_const(m_cards)) {
            card->setTile(false);
            const int height = card->sizeHint().height();
            card->setGeometry(0, y, width, height);
            y += height + cardSpacingLines;
        }
        // Takes off the gap after the last card: three lines of 57 px end at 3 * 57 + 2 * 8 = 187.
        // With no cards this gives -8, which the bound below turns into 0.
        y -= cardSpacingLines;
    }
    // Fixing the height can resize the holder and bring control back here once more. The width is
    // the same then, so the height comes out the same and the round ends.
    m_cardsHolder->setFixedHeight(std::max(y, 0));
}

void MeetingChatView::orderFocus()
{
    // Rows are made after the composer, and as they come near: each would otherwise be reached
    // after everything made before it. The chain starts after the empty chat's cards, which
    // come first when there are no messages to read.
    if (m_cards.isEmpty())
        return;
    QList<QWidget*> order{m_cards.last()};
    // From the messages the focus goes down to the composer and its controls. While no row is
    // built, the composer follows the last card directly.
    order << m_list->focusOrder() << m_composer << m_action << m_scope << m_choose;
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        QWidget::setTabOrder(order[i], order[i + 1]);
}

QList<QCheckBox*> MeetingChatView::chooserToggles() const
{
    return m_chooser ? m_chooser->findChildren<QCheckBox*>() : QList<QCheckBox*>();
}

// Opens the list of meetings under its button, or closes it when it is open.
void MeetingChatView::toggleChooser()
{
    if (m_chooser) {
        m_chooser->close();
        return;
    }
    auto* popup = new QWidget(this, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // Closing destroys the popup, so it is built anew at every opening, with the meetings the
    // model offers at that time.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setAccessibleName(QStringLiteral("Choose up to 20 meetings"));
    DarkAppearance::apply(popup);
    auto* outer = new QVBoxLayout(popup);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(popup);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    OverlayScrollbars::apply(scroll);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    column->addWidget(makeLabel(QStringLiteral("Choose up to 20 meetings"), 13, QFont::DemiBold, primaryText(), content));
    for (const LibraryEntrySummary& meeting : m_model->candidateMeetings()) {
        // A checkbox reads a single ampersand as the mark of a shortcut key, so it is doubled: a
        // title \"R&D\" is passed as \"R&&D\" and reads \"R&D\".
        auto* toggle = new QCheckBox(displayTitle(meeting).replace(QLatin1Char('&'), QStringLiteral("&&")), content);
        toggle->setFont(panelFont(13));
        // The style's own mark, a faint frame round the title, does not stand out from the dark.
        FocusRing::showOn(*toggle, 6);
        // Ties the toggle to its meeting; refreshChooser reads the id back from here.
        toggle->setProperty("meetingID", meeting.id);
        connect(toggle, &QCheckBox::toggled, this, [this, id = meeting.id](bool on) { m_model->setChosen(id, on); });
        column->addWidget(toggle);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // Set before refreshChooser, which finds the toggles through this pointer and would otherwise
    // tick none.
    m_chooser = popup;
    refreshChooser();
    const QPoint below = m_choose->mapToGlobal(QPoint(0, m_choose->height() + 4));
    DarkAppearance::showPopup(popup, QRect(below, QSize(330, 350)), m_choose);
}

void MeetingChatView::refreshChooser()
{
    for (QCheckBox* toggle : chooserToggles()) {
        // Ticking a toggle from code would emit toggled and send the choice back to the model.
        // With the signals blocked the choice flows one way here, from the model to the toggles.
        const QSignalBlocker quiet(toggle);
        toggle->setChecked(m_model->chosen().contains(toggle->property("meetingID").toUuid()));
    }
}

void MeetingChatView::send()
{
    // A refused question leaves here with the draft untouched, so the user can correct it and send
    // again; the draft is cleared once the model has taken it.
    if (!said(m_model->send(draft())))
        return;
    if (m_context.state)
        m_context.state->setQuestion(QString());
    else
        m_composer->setDraft(QString());
    // The answer is followed to its end even if the user had scrolled up to read before sending.
    m_list->setFollowing(true);
}

// The suggestion becomes the draft, replacing what was typed, and then takes the ordinary way
// through send. If it is refused, the question stays in the composer.
void MeetingChatView::askSuggestion(const QString& question)
{
    if (m_context.state)
        m_context.state->setQuestion(question);
    else
        m_composer->setDraft(question);
    send();
}

void MeetingChatView::copyAnswer(const QString& text)
{
    if (!m_context.clipboard)
        return;
    // Markdown markers go; list items keep their bullets and numbers.
    const std::unique_ptr<QTextDocument> rendered =
        FormattedNotesView::markdownAttributedString(text, false, NotesTextColors::from(palette()));
    // When the text gives no document, the clipboard receives an empty text and does not keep what
    // was copied before.
    if (!rendered) {
        m_context.clipboard->writeText(QString());
        return;
    }
    // Rich text as Linux programs paste it: HTML with its links and lists, beside plain text
    // that keeps each link's address. The chat's colours would be unreadable on a light page.
    const std::unique_ptr<QTextDocument> rich = FormattedNotesView::copyDocument(text, NotesTextColors::from(palette()));
    removeTextColours(*rich);
    using Item = platform::Clipboard::Item;
    // Both forms go into one item, so they are two versions of the same answer and the program
    // that pastes picks the one it can use.
    m_context.clipboard->writeItems(
        {Item{{QStringLiteral("text/plain"), FormattedNotesView::clipboardStringWithAddresses(*rendered).toUtf8()},
              {QStringLiteral("text/html"), rich->toHtml().toUtf8()}}});
}

void MeetingChatView::reviewAsNotes(const QString& text)
{
    // The notes tab shows once the suggestion is saved: a library that cannot save keeps the
    // chat, with its error above the composer.
    m_model->reviewAsNotes(text, [self = QPointer<MeetingChatView>(this)] {
        // The guarded pointer turns null when the view is destroyed, so a callback that comes
        // after that does nothing.
        if (self && self->m_context.reviewNotes)
            self->m_context.reviewNotes();
    });
}

void MeetingChatView::retryAnswer()
{
    // Following is switched on before the retry, so the list is at its end when the new answer
    // starts to grow.
    m_list->setFollowing(true);
    // The result is needed for the message alone: said shows a refusal, and there is no draft to
    // keep or clear.
    said(m_model->retry());
}

// Records the outcome of a send or a retry and passes on whether it went through. Success clears
// an earlier refusal, and the stored text lets a later refresh show the same message again.
bool MeetingChatView::said(const std::expected<void, QString>& sent)
{
    // A question that was not sent says why, above the composer, until the next one goes.
    m_refusal = sent ? std::nullopt : std::optional<QString>(sent.error());
    // Shown at once, since a refusal need not change the model and so cannot count on a refresh.
    m_error->setText(m_refusal.value_or(QString()));
    m_error->setVisible(bool(m_refusal));
    return sent.has_value();
}

} // namespace kestrelink
