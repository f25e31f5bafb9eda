/*
 * Builds a scrollable page of progress figures from a store and replaces the whole page whenever
 * the store reports new progress or a changed error. rebuild reads the progress once, turns it
 * into display texts and stacks the sections from top to bottom, then swaps the new widget tree
 * for the old and restores the scroll position. Local helpers paint the gradient boxes, make the
 * labels and arrange the milestone cards in a grid that adapts to its width. Since widgets inside
 * the page live only until the next rebuild, pointers to them must not be kept across a store
 * change.
 */
#include "app/setup/VoiceProgressPane.h"

#include "app/setup/ProgressTrack.h"
#include "app/setup/SetupStyle.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SymbolIcon.h"
#include "core/progress/VoiceProgressStore.h"
#include "core/progress/VoiceProgressTexts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

using SetupStyle::column;

// A lower bound used to choose the number of columns in MilestoneGrid. The cards then stretch to
// share the whole width.
constexpr int kMilestoneMinWidth = 205;
constexpr int kGridSpacing = 12;

QColor pageBackground() { return QColor::fromRgbF(0.065f, 0.065f, 0.065f); }

// Unlike SetupStyle::text, this leaves word wrap off, and callers turn it on for the texts that
// may need several lines. A letterSpacing of 0 keeps the font's own spacing.
QLabel* label(const QString& text, int size, QFont::Weight weight, const QColor& color, QWidget* parent,
              qreal letterSpacing = 0)
{
    auto* shown = new QLabel(text, parent);
    QFont font = panelFont(size, weight);
    if (letterSpacing != 0)
        font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    shown->setFont(font);
    shown->setTextFormat(Qt::PlainText);
    SetupStyle::setTextColor(shown, color);
    return shown;
}

// A rounded box filled with a gradient and edged with another, both from the top-leading to
// the bottom-trailing corner.
void paintBox(QPainter& painter, const QRect& rect, qreal radius, std::pair<QColor, QColor> fill,
              std::pair<QColor, QColor> edge)
{
    painter.setRenderHint(QPainter::Antialiasing);
    // A one-wide stroke is centred on its path. Moving the path in by half a unit keeps the whole
    // edge inside the widget: for a width of 102 it runs from 0.5 to 101.5, and the stroke covers
    // 0 to 102.
    const QRectF area = QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, radius, radius);
    QLinearGradient fillGradient(area.topLeft(), area.bottomRight());
    fillGradient.setColorAt(0, fill.first);
    fillGradient.setColorAt(1, fill.second);
    painter.fillPath(shape, fillGradient);
    QLinearGradient edgeGradient(area.topLeft(), area.bottomRight());
    edgeGradient.setColorAt(0, edge.first);
    edgeGradient.setColorAt(1, edge.second);
    // Only the pen is set. The painter's brush is still the default empty one, so drawPath strokes
    // the edge and does not paint over the gradient fill.
    painter.setPen(QPen(QBrush(edgeGradient), 1));
    painter.drawPath(shape);
}

// The hero's card: a gradient from light grey to a deep teal with a mint-tinted edge.
class HeroBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintBox(painter, rect(), 20, {QColor::fromRgbF(0.13f, 0.13f, 0.13f), QColor::fromRgbF(0.075f, 0.105f, 0.105f)},
                 {ProgressPalette::mint(0.3), whiteAt(0.04)});
    }
};

// The level badge: the level number large, between a waveform and "LEVEL".
class LevelBadge : public QWidget {
public:
    LevelBadge(int level, const QString& accessibleName, QWidget* parent)
        : QWidget(parent)
        , m_level(level)
    {
        // The size is fixed because everything is painted by hand and no layout supplies a size
        // hint.
        setFixedSize(102, 112);
        setAccessibleName(accessibleName);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        paintBox(painter, rect(), 25, {ProgressPalette::mint(0.15), ProgressPalette::sky(0.03)},
                 {ProgressPalette::mint(0.25), ProgressPalette::mint(0.25)});

        QFont number = panelFont(42, QFont::DemiBold);
        // The rounded families are tried first, in this order, and the panel font's own family is
        // the fallback when neither is installed.
        number.setFamilies({QStringLiteral("SF Pro Rounded"), QStringLiteral("Nunito"), number.family()});
        QFont caption = panelFont(8, QFont::Bold);
        caption.setLetterSpacing(QFont::AbsoluteSpacing, 2);
        const QFontMetricsF numberMetrics(number);
        const QFontMetricsF captionMetrics(caption);
        const QString text = QString::number(m_level);
        constexpr qreal symbol = 15;
        constexpr qreal spacing = 2;
        // The three parts are measured first so that they can be centred as one block. top then
        // moves down past each part as it is drawn.
        const qreal total = symbol + spacing + numberMetrics.height() + spacing + captionMetrics.height();
        qreal top = (height() - total) / 2;
        painter.drawPixmap(QPointF((width() - symbol) / 2, top),
                           SymbolIcon::pixmap(QStringLiteral("waveform"), int(symbol), ProgressPalette::mint(),
                                              devicePixelRatioF()));
        top += symbol + spacing;
        // The number is filled with the mint-to-sky gradient.
        QPainterPath glyphs;
        const qreal textWidth = numberMetrics.horizontalAdvance(text);
        // addText places text by its baseline, not by its top edge, hence the ascent. The number
        // becomes a path because it is filled with a gradient.
        glyphs.addText(QPointF((width() - textWidth) / 2, top + numberMetrics.ascent()), number, text);
        // The gradient is fitted to the bounds of the glyphs, so a one-digit level shows the full
        // range of colour just as a two-digit one does.
        painter.fillPath(glyphs, ProgressPalette::gradient(glyphs.boundingRect()));
        top += numberMetrics.height() + spacing;
        painter.setFont(caption);
        painter.setPen(ProgressPalette::mint(0.7));
        painter.drawText(QRectF(0, top, width(), captionMetrics.height()), Qt::AlignHCenter, QStringLiteral("LEVEL"));
    }

private:
    int m_level;
};

// The milestone cards in as many columns of at least 205 points as fit.
class MilestoneGrid : public QWidget {
public:
    explicit MilestoneGrid(QWidget* parent)
        : QWidget(parent)
        , m_grid(new QGridLayout(this))
    {
        m_grid->setContentsMargins(0, 0, 0, 0);
        m_grid->setSpacing(kGridSpacing);
    }
    // The card must already be a child of the grid or becomes one when the layout takes it.
    // Placing runs after each addition, so cards can be added before or after the grid is shown.
    void addCard(QWidget* card)
    {
        m_cards.append(card);
        place();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place();
    }

private:
    void place()
    {
        // n columns need n × 205 + (n − 1) × 12, which is the same as n ≤ (width + 12) / 217. A
        // width of 639 gives 651 / 217 = 3 columns, while 638 gives 2. The max keeps one column
        // when the width is below 205, which also avoids dividing by zero further down.
        const int columns = std::max(1, (width() + kGridSpacing) / (kMilestoneMinWidth + kGridSpacing));
        // Most resize steps leave the column count alone, and then the layout is not touched. The
        // number of placed cards is compared as well, because a new card needs a cell even when
        // the columns are unchanged.
        if (columns == m_columns && m_placed == m_cards.size())
            return;
        m_columns = columns;
        m_placed = int(m_cards.size());
        // Removing a widget from a layout does not delete or hide it. The cards remain children of
        // the grid and are given new cells below.
        for (QWidget* card : std::as_const(m_cards))
            m_grid->removeWidget(card);
        // QGridLayout keeps the stretch of a column after its cards have gone. Going from three
        // columns to two without this reset would leave the third taking a share of the width.
        for (int c = 0; c < 8; ++c)
            m_grid->setColumnStretch(c, c < columns ? 1 : 0);
        // Cards fill the rows from left to right: with three columns, the card at index 4 lands in
        // row 1, column 1.
        for (int i = 0; i < m_cards.size(); ++i)
            m_grid->addWidget(m_cards[i], i / columns, i % columns);
    }

    QGridLayout* m_grid;
    QList<QWidget*> m_cards;
    int m_columns = 0;
    int m_placed = 0;
};

// An earned milestone and an open one share the same structure and differ in tint, in the mark at
// the top right and in how the track is drawn. The card belongs to the given parent.
QWidget* milestoneCard(const VoiceMilestone& milestone, const VoiceProgressTexts& texts, QWidget* parent)
{
    const bool earned = milestone.isEarned();
    auto* card = new RoundedBox(earned ? ProgressPalette::mint(0.04) : whiteAt(0.02), 14, parent);
    const QColor border = earned ? ProgressPalette::mint(0.19) : whiteAt(0.055);
    // Both outline colours are equal, which gives an even border.
    card->setOutline(border, border);
    card->setAccessibleName(milestone.id);
    auto* layout = column(card, 14, 18);

    auto* top = new QHBoxLayout;
    auto* tile = new RoundedBox(earned ? ProgressPalette::mint(0.07) : ProgressPalette::sky(0.07), 11, card);
    tile->setFixedSize(38, 38);
    auto* tileLayout = column(tile, 0, 0);
    QLabel* icon = SetupStyle::symbol(milestone.icon, 18, earned ? ProgressPalette::mint() : ProgressPalette::sky(0.65), tile);
    tileLayout->addWidget(icon, 0, Qt::AlignCenter);
    top->addWidget(tile);
    // Pushes the mark or the lock to the right edge, away from the tile.
    top->addStretch(1);
    if (earned) {
        auto* mark = new QHBoxLayout;
        mark->setSpacing(3);
        mark->addWidget(SetupStyle::symbol(QStringLiteral("checkmark.seal.fill"), 10, ProgressPalette::mint(), card));
        mark->addWidget(label(QStringLiteral("Earned"), 9, QFont::DemiBold, ProgressPalette::mint(), card));
        top->addLayout(mark);
    } else {
        top->addWidget(SetupStyle::symbol(QStringLiteral("lock"), 11, whiteAt(0.3), card), 0, Qt::AlignTop);
    }
    layout->addLayout(top);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(6);
    QLabel* title = label(milestone.id, 12, QFont::DemiBold, whiteAt(0.92), card);
    title->setWordWrap(true);
    // The minimum height reserves room under a short title, and top alignment keeps the text at
    // the upper edge. Cards with titles of different length then tend to have their count lines at
    // the same height.
    title->setMinimumHeight(30);
    title->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lines->addWidget(title);
    lines->addWidget(label(texts.milestoneCountLine(milestone), 10, QFont::Normal, SetupStyle::secondaryText(), card));
    layout->addLayout(lines);
    layout->addWidget(new ProgressTrack(milestone.fraction(), earned, 4, card));
    return card;
}

} // namespace

VoiceProgressPane::VoiceProgressPane(VoiceProgressStore& store, QWidget* parent, std::function<QDateTime()> clock)
    : QScrollArea(parent)
    , m_store(store)
    , m_clock(std::move(clock))
{
    // Local time is used here, while the welcome hero defaults to UTC. The value goes into the
    // daily streak, where the calendar day of the user matters.
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTime(); };
    // Lets the scroll area resize the page to the viewport width, which the milestone grid depends
    // on to choose its columns. With the horizontal bar off, the content has to fit that width.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette palette = SetupStyle::palette();
    // Set without a group, so the colour applies to the active, inactive and disabled states
    // alike. The page widgets inherit this palette once they are placed in the scroll area.
    palette.setColor(QPalette::Window, pageBackground());
    setPalette(palette);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
    OverlayScrollbars::apply(this);
    // Both signals lead to the same full rebuild, because the error text is part of the page.
    connect(&store, &VoiceProgressStore::progressChanged, this, &VoiceProgressPane::rebuild);
    connect(&store, &VoiceProgressStore::errorChanged, this, &VoiceProgressPane::rebuild);
    // Fills the page at construction, before any signal has arrived.
    rebuild();
}

void VoiceProgressPane::rebuild()
{
    // Read before the swap at the end, since a new page starts at the top.
    const int scrolled = verticalScrollBar()->value();
    const VoiceProgress& progress = m_store.progress();
    const VoiceProgressTexts texts(progress);

    // Created without a parent. The scroll area takes ownership in setWidget below, and deleting
    // this one widget later removes the whole tree.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* stackWidget = new QWidget(content);
    stackWidget->setMaximumWidth(maxWidth);
    auto* stack = column(stackWidget, 22, 24);
    // The stack takes the available width first, up to its maximum. On a wider viewport the rest
    // goes to the empty stretch after it, so the page stays at the leading edge.
    outer->addWidget(stackWidget, 1);
    outer->addStretch(0);

    // 1. The level hero.
    auto* hero = new HeroBox(stackWidget);
    auto* heroColumn = column(hero, 24, 24);
    auto* heroRow = new QHBoxLayout;
    heroRow->setSpacing(20);
    auto* heroTexts = new QVBoxLayout;
    heroTexts->setSpacing(10);
    heroTexts->addWidget(label(QStringLiteral("YOUR VOICE. YOUR MOMENTUM."), 10, QFont::Bold, ProgressPalette::mint(), hero, 1.8));
    QLabel* levelTitle = label(VoiceProgressTexts::levelTitle(texts.level()), 34, QFont::Bold, whiteAt(0.95), hero, -0.8);
    levelTitle->setWordWrap(true);
    heroTexts->addWidget(levelTitle);
    heroTexts->addWidget(label(texts.heroEncouragement(), 12, QFont::Normal, SetupStyle::secondaryText(), hero));
    heroRow->addLayout(heroTexts, 1);
    heroRow->addWidget(new LevelBadge(texts.level(), texts.badgeAccessibleName(), hero), 0, Qt::AlignVCenter);
    heroColumn->addLayout(heroRow);
    auto* experience = new QVBoxLayout;
    experience->setSpacing(12);
    auto* amounts = new QHBoxLayout;
    amounts->setSpacing(6);
    // The amount is set in 23 and its neighbours in 11, and baseline alignment makes the different
    // sizes read as one line of text.
    amounts->addWidget(label(texts.experienceAmount(), 23, QFont::DemiBold, whiteAt(0.95), hero), 0, Qt::AlignBaseline);
    amounts->addWidget(label(QStringLiteral("XP earned"), 11, QFont::Normal, SetupStyle::secondaryText(), hero), 0,
                       Qt::AlignBaseline);
    amounts->addStretch(1);
    amounts->addWidget(label(texts.nextLevelText(), 11, QFont::Medium, ProgressPalette::mint(), hero), 0, Qt::AlignBaseline);
    experience->addLayout(amounts);
    experience->addWidget(new ProgressTrack(progress.levelProgress(), true, 7, hero));
    heroColumn->addLayout(experience);
    stack->addWidget(hero);

    // 2. The counters.
    auto* counters = new QHBoxLayout;
    counters->setSpacing(12);
    // A small table keeps the three counters identical in build. The char pointers refer to string
    // literals, which live as long as the program.
    struct Tile {
        const char* icon;
        QColor tint;
        QString value;
        const char* caption;
    };
    const Tile tiles[] = {
        {"text.alignleft", ProgressPalette::sky(), texts.wordsValue(), "Words dictated"},
        {"person.2", ProgressPalette::mint(), texts.meetingsValue(), "Meetings recorded"},
        {"flame.fill", ProgressPalette::amber(), texts.streakValue(m_clock()), "Daily streak"},
    };
    // The clock was read once while the table was filled, so the streak shown belongs to the
    // moment of this rebuild.
    for (const Tile& tile : tiles) {
        auto* box = new RoundedBox(whiteAt(0.035), 14, stackWidget);
        box->setOutline(whiteAt(0.055), whiteAt(0.055));
        box->setAccessibleName(QString::fromLatin1(tile.caption));
        auto* tileColumn = column(box, 14, 18);
        tileColumn->addWidget(SetupStyle::symbol(QString::fromLatin1(tile.icon), 14, tile.tint, box));
        tileColumn->addWidget(label(tile.value, 27, QFont::DemiBold, whiteAt(0.95), box));
        tileColumn->addWidget(label(QString::fromLatin1(tile.caption), 11, QFont::Normal, SetupStyle::secondaryText(), box));
        // Equal stretch factors share the row's width evenly among the boxes, largely independent
        // of how long their numbers are.
        counters->addWidget(box, 1);
    }
    stack->addLayout(counters);

    // 3. The next milestone.
    if (const std::optional<QString> next = texts.nextMilestoneText()) {
        // The banner exists only when there is a next milestone. Otherwise nothing is added to the
        // stack, so no empty gap remains between the counters and the milestones.
        auto* banner = new RoundedBox(ProgressPalette::mint(0.045), 12, stackWidget);
        auto* row = new QHBoxLayout(banner);
        row->setContentsMargins(16, 16, 16, 16);
        row->setSpacing(12);
        row->addWidget(SetupStyle::symbol(QStringLiteral("scope"), 20, ProgressPalette::mint(), banner));
        auto* lines = new QVBoxLayout;
        lines->setSpacing(4);
        lines->addWidget(label(QStringLiteral("NEXT MILESTONE"), 9, QFont::Bold, ProgressPalette::mint(), banner, 1.5));
        QLabel* sentence = label(*next, 12, QFont::Medium, whiteAt(0.92), banner);
        sentence->setWordWrap(true);
        lines->addWidget(sentence);
        row->addLayout(lines, 1);
        stack->addWidget(banner);
    }

    // 4. The milestones.
    auto* milestones = new QVBoxLayout;
    milestones->setSpacing(14);
    auto* header = new QHBoxLayout;
    header->addWidget(label(QStringLiteral("Your milestones"), 18, QFont::DemiBold, whiteAt(0.95), stackWidget));
    header->addStretch(1);
    header->addWidget(label(texts.milestonesEarnedText(), 11, QFont::Medium, SetupStyle::secondaryText(), stackWidget));
    milestones->addLayout(header);
    // The grid does not have its final width yet, so the columns chosen while adding cards are
    // provisional. The resize event that comes with the real layout places the cards again.
    auto* grid = new MilestoneGrid(stackWidget);
    for (const VoiceMilestone& milestone : VoiceProgressTexts::milestones(progress))
        grid->addCard(milestoneCard(milestone, texts, grid));
    milestones->addWidget(grid);
    stack->addLayout(milestones);

    // 5. How points are earned.
    auto* note = new QVBoxLayout;
    note->setSpacing(7);
    note->setContentsMargins(0, 4, 0, 0);
    auto* lead = new QHBoxLayout;
    lead->setSpacing(5);
    lead->addWidget(SetupStyle::symbol(QStringLiteral("sparkles"), 11, SetupStyle::secondaryText(), stackWidget));
    lead->addWidget(label(QStringLiteral("Every word moves you forward"), 11, QFont::DemiBold, SetupStyle::secondaryText(),
                          stackWidget));
    lead->addStretch(1);
    note->addLayout(lead);
    for (const char* line : {"1 XP per 10 dictated words · 25 XP per recorded meeting of at least one minute.",
                             "Your existing Library counts. Retries and restored recordings count once. Earned "
                             "progress stays when you move recordings to Trash."}) {
        // The first line contains a middle dot outside ASCII, so the literals are decoded as
        // UTF-8. The counter captions above are plain ASCII, for which Latin-1 is enough.
        QLabel* text = label(QString::fromUtf8(line), 10, QFont::Normal, SetupStyle::secondaryText(), stackWidget);
        text->setWordWrap(true);
        note->addWidget(text);
    }
    stack->addLayout(note);

    // 6. The store's failure.
    m_error = nullptr;
    // m_error has been cleared first, because it may point to a label of the previous page, which
    // is deleted below. It stays null when the store reports no error.
    if (const std::optional<QString>& error = m_store.error()) {
        m_error = label(*error, SetupStyle::calloutSize, QFont::Normal, SetupStyle::orange(), stackWidget);
        m_error->setWordWrap(true);
        stack->addWidget(m_error);
    }
    stack->addStretch(1);

    // takeWidget gives the old page back to the caller; setWidget alone would delete it at once.
    // This way the new page is installed and m_content points to it before the old one goes. On
    // the first call the result is null, and deleting null does nothing.
    QWidget* old = takeWidget();
    setWidget(content);
    m_content = content;
    delete old;
    // The scroll bar limits the value to its range, so a page that has become shorter ends up at
    // its new bottom.
    verticalScrollBar()->setValue(scrolled);
}

// Walks all labels below the current page, nested ones included. Symbols are labels too, but they
// hold a pixmap and no text, so the empty check leaves them out. The number in the level badge is
// painted, not a label, and does not appear in the list.
QStringList VoiceProgressPane::shownTexts() const
{
    QStringList texts;
    if (!m_content)
        return texts;
    for (const QLabel* shown : m_content->findChildren<QLabel*>()) {
        if (!shown->text().isEmpty())
            texts.append(shown->text());
    }
    return texts;
}

} // namespace kestrelink
