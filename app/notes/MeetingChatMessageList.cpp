#include "app/notes/MeetingChatMessageList.h"

#include "app/notes/ChatMessageText.h"
#include "app/ui/ActivityIndicator.h"
#include "app/ui/CaptionButton.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/OverlayScrollbars.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/SystemColors.h"
#include "core/meetings/NotesWriterReadiness.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace kestrelink {

namespace {

using Role = MeetingChatMessage::Role;

constexpr int rowSpacing = 28;
// The place a row holds until it is built.
constexpr int unbuiltHeight = 60;

QAbstractButton* makeCaptionButton(const QString& title, const QString& symbol, QWidget* parent)
{
    auto* button = new CaptionButton(title, panelFont(11), 1, parent);
    setTextColor(button, DarkAppearance::secondaryText());
    if (!symbol.isEmpty()) {
        button->setIcon(QIcon(SymbolIcon::pixmap(symbol, 11, DarkAppearance::secondaryText(), button->devicePixelRatioF())));
        button->setIconSize(QSize(11, 11));
    }
    return button;
}

QLabel* makeWrappedLabel(const QString& text, int size, const QColor& color, QWidget* parent)
{
    QLabel* label = makeLabel(text, size, QFont::Normal, color, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A question takes the width of its longest line and wraps only where the row has no more
// room: a wrapping label would otherwise hint a width of its own guessing.
class QuestionLabel : public QLabel {
public:
    using QLabel::QLabel;

    QSize sizeHint() const override
    {
        const QMargins margins = contentsMargins();
        const int text = fontMetrics()
                             .boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), Qt::TextExpandTabs, this->text())
                             .width();
        // A pixel to spare: the label lays its lines out in its own way and must not wrap
        // a line that just fits.
        const int width = text + margins.left() + margins.right() + 2 * margin() + 2;
        return {width, heightForWidth(width)};
    }
};

// The rows' column inside the scroll area. The scroll area asks its widget's size hint at
// every change of the list, and a column of rows whose height depends on their width answers
// by measuring every row at the width of the widest row's hint: every paragraph of every
// answer in the chat laid out once more, at a width it is never shown at. Once shown, the
// column hints the width it has, where its rows' heights are known.
class MessageColumn : public QWidget {
public:
    using QWidget::QWidget;

    QSize sizeHint() const override
    {
        if (width() > 0 && testAttribute(Qt::WA_WState_Visible))
            return {width(), heightForWidth(width())};
        return QWidget::sizeHint();
    }
};

} // namespace

MeetingChatMessageRow::MeetingChatMessageRow(const MeetingChatRow& row, QWidget* parent, ChatMessageText* answer)
    : QWidget(parent), m_row(row)
{
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(copiedDisplay);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] { showCopied(false); });
    const bool user = row.message.role == Role::user;
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    // The bubble is the line's one item and takes the line's full height: an aligned line
    // would be as high as its hinted height, whatever width it is given.

    auto* bubble = new RoundedBox(user ? whiteAt(0.07) : QColor(Qt::transparent), 16, this);
    // An answer grows downwards at every frame while it streams: the row and its bubble keep
    // what is drawn above the new part (a filled bubble still draws itself again).
    setAttribute(Qt::WA_StaticContents);
    bubble->setAttribute(Qt::WA_StaticContents);
    auto* column = new QVBoxLayout(bubble);
    const int padding = user ? 14 : 4;
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(8);

    column->addWidget(makeLabel(row.speaker, 11, QFont::DemiBold, DarkAppearance::secondaryText(), bubble));
    if (row.thinking) {
        auto* thinking = new QHBoxLayout;
        thinking->setSpacing(9);
        thinking->addWidget(new ActivityIndicator(bubble));
        thinking->addWidget(makeLabel(QStringLiteral("Thinking\u2026"), 13, QFont::Normal,
                                      DarkAppearance::secondaryText(), bubble));
        thinking->addStretch(1);
        column->addLayout(thinking);
    }
    if (row.answer) {
        if (answer) {
            m_answer = answer;
            m_answer->setParent(bubble);
            m_answer->setText(row.displayedText);
            m_answer->show();
        } else {
            m_answer = new ChatMessageText(row.displayedText, true, bubble);
        }
        // A stop of its own, to select and copy from with the keys, its ring in the bubble's
        // padding round it: the text runs to its edges.
        m_answer->setFocusPolicy(Qt::StrongFocus);
        m_answer->setAccessibleName(QStringLiteral("Answer"));
        FocusRing::showAround(*m_answer, padding, 8);
        column->addWidget(m_answer);
    }
    if (row.question) {
        m_question = new QuestionLabel(bubble);
        m_question->setFont(panelFont(14));
        setTextColor(m_question, whiteAt(0.92));
        m_question->setWordWrap(true);
        m_question->setTextFormat(Qt::PlainText);
        m_question->setText(row.displayedText);
        m_question->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(m_question);
    }
    m_column = column;
    showTail(row);

    if (user) {
        // At least 60 px stay free however long the question.
        line->addItem(new QSpacerItem(60, 0, QSizePolicy::MinimumExpanding, QSizePolicy::Minimum));
        bubble->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        line->addWidget(bubble);
    } else {
        bubble->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        line->addWidget(bubble, 1);
        line->addItem(new QSpacerItem(25, 0, QSizePolicy::Minimum, QSizePolicy::Minimum));
    }
}

bool MeetingChatMessageRow::showInPlace(const MeetingChatRow& row)
{
    // Compared without the message's stored text and the text shown, which change in place.
    MeetingChatRow mine = m_row;
    MeetingChatRow theirs = row;
    mine.displayedText = theirs.displayedText = QString();
    mine.message.text = theirs.message.text = QString();
    // An answer that ends keeps its text and gains its actions: only the parts below the text
    // are made again, and its many paragraph views are neither moved nor shown anew.
    const bool sameHead = mine.message.id == theirs.message.id && mine.message.role == theirs.message.role
                          && mine.speaker == theirs.speaker && mine.thinking == theirs.thinking
                          && mine.answer == theirs.answer && mine.question == theirs.question;
    if (!sameHead)
        return false;
    if (m_answer)
        m_answer->setText(row.displayedText);
    if (m_question)
        m_question->setText(row.displayedText);
    if (mine != theirs)
        showTail(row);
    m_row = row;
    return true;
}

void MeetingChatMessageRow::showTail(const MeetingChatRow& row)
{
    if (m_tail) {
        // A button of the old parts may be what is being pressed: it goes once its event is over.
        m_column->removeWidget(m_tail);
        m_tail->hide();
        m_tail->setParent(nullptr);
        m_tail->deleteLater();
        m_tail = nullptr;
    }
    m_chips.clear();
    m_copy = m_review = m_tryAgain = m_providerSettings = nullptr;
    if (row.chips.isEmpty() && !row.message.error && !row.stoppedNote && !row.actions)
        return;

    m_tail = new QWidget(m_column->parentWidget());
    auto* column = new QVBoxLayout(m_tail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(m_column->spacing());
    for (const MeetingChatRow::Chip& chip : row.chips) {
        // A title is the user's text: an ampersand in it is shown, not taken as a shortcut mark.
        QAbstractButton* button = makeCaptionButton(
            QStringLiteral("[M%1] ").arg(chip.number) + QString(chip.title).replace(QLatin1Char('&'), QStringLiteral("&&")),
            QString(), m_tail);
        connect(button, &QAbstractButton::clicked, this, [this, id = chip.id] { Q_EMIT openMeeting(id); });
        m_chips.append(button);
        column->addWidget(button, 0, Qt::AlignLeft);
    }
    if (row.message.error)
        column->addWidget(makeWrappedLabel(*row.message.error, 12, DarkAppearance::orange(), m_tail));
    if (row.stoppedNote)
        column->addWidget(makeLabel(QStringLiteral("Response stopped"), 11, QFont::Normal,
                                    DarkAppearance::secondaryText(), m_tail));
    if (row.actions) {
        auto* actions = new QHBoxLayout;
        actions->setSpacing(14);
        // The text as shown when pressed: it may have changed in place since.
        if (row.copy) {
            m_copy = makeCaptionButton(QStringLiteral("Copied"), QStringLiteral("checkmark"), m_tail);
            // As wide as its confirmation, so that the buttons beside it stay put.
            m_copy->setMinimumWidth(m_copy->sizeHint().width());
            connect(m_copy, &QAbstractButton::clicked, this, [this] {
                Q_EMIT copyAnswer(m_row.displayedText);
                // A second copy shows the confirmation for its full time again.
                m_copiedTimer.start();
                showCopied(true);
            });
            actions->addWidget(m_copy);
            showCopied(m_copiedTimer.isActive());
        }
        if (row.reviewAsNotes) {
            m_review = makeCaptionButton(QStringLiteral("Review as notes"), QString(), m_tail);
            m_review->setEnabled(row.reviewAsNotesEnabled);
            connect(m_review, &QAbstractButton::clicked, this, [this] { Q_EMIT reviewAsNotes(m_row.displayedText); });
            actions->addWidget(m_review);
        }
        if (row.tryAgain) {
            m_tryAgain = makeCaptionButton(QStringLiteral("Try again"), QStringLiteral("arrow.clockwise"), m_tail);
            connect(m_tryAgain, &QAbstractButton::clicked, this, &MeetingChatMessageRow::retryAnswer);
            actions->addWidget(m_tryAgain);
        }
        if (row.openProviderSettings) {
            m_providerSettings = makeCaptionButton(NotesWriterReadiness::openSettingsTitle(), QStringLiteral("key"), m_tail);
            connect(m_providerSettings, &QAbstractButton::clicked, this, &MeetingChatMessageRow::openProviderSettings);
            actions->addWidget(m_providerSettings);
        }
        actions->addStretch(1);
        column->addLayout(actions);
    }
    m_column->addWidget(m_tail);
    Q_EMIT stopsChanged();
}

void MeetingChatMessageRow::showCopied(bool copied)
{
    if (!m_copy)
        return;
    const QColor colour = copied ? systemColor(SystemColor::green) : DarkAppearance::secondaryText();
    m_copy->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    m_copy->setIcon(QIcon(SymbolIcon::pixmap(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"), 11,
                                             colour, m_copy->devicePixelRatioF())));
}

ChatMessageText* MeetingChatMessageRow::takeAnswerText()
{
    // It stays with this row until the new one takes it, straight from bubble to bubble: a
    // stop without a parent would change its colours twice and lay it out anew.
    ChatMessageText* answer = std::exchange(m_answer, nullptr);
    if (answer) {
        if (QLayout* column = answer->parentWidget()->layout())
            column->removeWidget(answer);
        answer->hide();
    }
    return answer;
}

QList<QWidget*> MeetingChatMessageRow::focusOrder() const
{
    QList<QWidget*> order;
    if (m_answer)
        order << m_answer;
    for (QAbstractButton* chip : m_chips)
        order << chip;
    for (QAbstractButton* action : {m_copy, m_review, m_tryAgain, m_providerSettings}) {
        if (action)
            order << action;
    }
    return order;
}

QStringList MeetingChatMessageRow::labels() const
{
    QStringList texts;
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label != m_question && !label->text().isEmpty())
            texts << label->text();
    }
    return texts;
}

MeetingChatMessageList::MeetingChatMessageList(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The answers and their buttons take the focus, and the list shows each as it takes it;
    // the page keys scroll it from any of them.
    setFocusPolicy(Qt::NoFocus);
    OverlayScrollbars::apply(this);
    // An answer laid out again at every width the list takes is milliseconds per answer.
    OverlayScrollbars::reserveVertical(this);
    viewport()->setAutoFillBackground(false);
    m_content = new MessageColumn;
    // Growing at its end leaves what is drawn above as it is.
    m_content->setAttribute(Qt::WA_StaticContents);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(0, 8, 0, 8);
    m_column->setSpacing(rowSpacing);
    m_column->addStretch(1);
    setWidget(m_content);
    // The scroll area fills its widget; the list shows the window's own background.
    m_content->setAutoFillBackground(false);

    QScrollBar* bar = verticalScrollBar();
    // Following means the list stays at its end: the user leaving the end stops it, coming
    // back resumes it.
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!m_adjusting)
            m_following = value >= bar->maximum();
        buildNearViewport();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int maximum) {
        if (m_following) {
            m_adjusting = true;
            bar->setValue(maximum);
            m_adjusting = false;
        }
        buildNearViewport();
    });
}

void MeetingChatMessageList::setRows(const QList<MeetingChatRow>& rows, const QUuid& growing)
{
    QList<QUuid> order;
    order.reserve(rows.size());
    for (const MeetingChatRow& row : rows)
        order.append(row.message.id);
    const bool countChanged = order.size() != m_order.size();

    if (order != m_order) {
        for (auto it = m_slots.begin(); it != m_slots.end();) {
            if (!order.contains(it.key())) {
                // The row may be what asked for the change: it goes once its event is over.
                it->holder->hide();
                m_column->removeWidget(it->holder);
                it->holder->deleteLater();
                it = m_slots.erase(it);
            } else {
                ++it;
            }
        }
        for (const QUuid& id : std::as_const(m_order)) {
            if (m_slots.contains(id))
                m_column->removeWidget(m_slots[id].holder);
        }
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QUuid& id = order[i];
        auto found = m_slots.find(id);
        if (found == m_slots.end()) {
            auto* holder = new QWidget(m_content);
            auto* holderLayout = new QVBoxLayout(holder);
            holderLayout->setContentsMargins(0, 0, 0, 0);
            holder->setMinimumHeight(unbuiltHeight);
            holder->setAttribute(Qt::WA_StaticContents);
            found = m_slots.insert(id, Slot{holder, rows[i], nullptr});
        } else if (id.isNull() || id != growing) {
            show(*found, rows[i]);
        }
        if (order != m_order)
            m_column->insertWidget(i, found->holder);
    }
    m_order = order;
    if (countChanged) {
        m_following = true;
        scrollToBottom();
    }
    buildNearViewport();
}

void MeetingChatMessageList::updateRow(const MeetingChatRow& row)
{
    const auto found = m_slots.find(row.message.id);
    if (found == m_slots.end())
        return;
    show(*found, row);
    placeGrown(*found);
}

void MeetingChatMessageList::placeGrown(const Slot& slot)
{
    // A row that grew asks its layout to run again, and each layout that runs asks the one
    // around it, one pass of the event loop per level. Between those passes the window would
    // be drawn twice, the row's new text first and the list moved to follow it next: the
    // requests are answered here, from the row up to the list, and the frame is drawn once.
    if (!slot.built)
        return;
    QWidget* changed = slot.built->answerText() ? slot.built->answerText()->parentWidget() : slot.built.data();
    if (!m_content->isAncestorOf(changed))
        return;
    // The levels inside the column keep their sizes for now: what grew lies below what they
    // show, and nothing drawn is marked to be drawn again.
    for (QWidget* level = changed; level != m_content; level = level->parentWidget())
        QCoreApplication::sendPostedEvents(level, QEvent::LayoutRequest);
    // The column takes its new height before it places its rows: placed in too short a
    // column, the rows above the growing one would move twice. A list that follows then
    // moves what is drawn up by what the answer grew, which the window copies rather than
    // draws again, as long as nothing drawn is marked by then. Only then do the growing row's
    // levels take their new sizes, in the part the move uncovered.
    fitContent();
    for (QWidget* level = m_content; level; level = level->parentWidget()) {
        QCoreApplication::sendPostedEvents(level, QEvent::LayoutRequest);
        if (level == this)
            break;
    }
}

void MeetingChatMessageList::setSurface(const QColor& color)
{
    QPalette palette = m_content->palette();
    palette.setColor(QPalette::Window, color);
    m_content->setPalette(palette);
    m_content->setAutoFillBackground(color.isValid() && color.alpha() == 255);
}

void MeetingChatMessageList::show(Slot& slot, const MeetingChatRow& row)
{
    if (slot.row == row)
        return;
    slot.row = row;
    if (!slot.built || slot.built->showInPlace(row))
        return;
    // The answer keeps its laid-out paragraphs when the row around it changes (its actions
    // appear once it ends).
    ChatMessageText* answer = row.answer ? slot.built->takeAnswerText() : nullptr;
    slot.built->hide();
    slot.built->deleteLater();
    build(slot, answer);
}

void MeetingChatMessageList::setFollowing(bool following)
{
    m_following = following;
    if (following)
        scrollToBottom();
}

void MeetingChatMessageList::fitContent()
{
    // Sized as the scroll area will size it, at the width it is shown: its paragraphs keep their
    // heights for that width. adjustSize() would measure every answer again at the width of the
    // list's size hint, some milliseconds for each long answer in the chat.
    const int width = viewport()->width();
    if (width <= 0 || !m_content->hasHeightForWidth()) {
        m_content->adjustSize();
        return;
    }
    const QSize size(width, std::max(viewport()->height(), m_content->heightForWidth(width)));
    if (size == m_content->size())
        return;
    // The rows take their places once a following list has moved up what it drew: a row
    // growing into the margin below it first would mark drawn parts of the window as stale,
    // and the window would draw everything the list shows again instead of moving it.
    m_column->setEnabled(false);
    m_content->resize(size);
    m_column->setEnabled(true);
    m_column->invalidate();
    m_column->activate();
}

void MeetingChatMessageList::scrollToBottom()
{
    fitContent();
    QScrollBar* bar = verticalScrollBar();
    m_adjusting = true;
    bar->setValue(bar->maximum());
    m_adjusting = false;
    m_following = true;
}

MeetingChatMessageRow* MeetingChatMessageList::builtRow(const QUuid& id) const
{
    const auto found = m_slots.constFind(id);
    return found == m_slots.constEnd() ? nullptr : found->built.data();
}

QList<QWidget*> MeetingChatMessageList::focusOrder() const
{
    QList<QWidget*> order;
    for (const QUuid& id : m_order) {
        if (const MeetingChatMessageRow* row = builtRow(id))
            order << row->focusOrder();
    }
    return order;
}

qsizetype MeetingChatMessageList::builtRowCount() const
{
    return std::count_if(m_slots.cbegin(), m_slots.cend(), [](const Slot& slot) { return bool(slot.built); });
}

void MeetingChatMessageList::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    buildNearViewport();
}

void MeetingChatMessageList::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    // Rows are placed once the list is laid out.
    QTimer::singleShot(0, this, [this] {
        if (m_following)
            scrollToBottom();
        buildNearViewport();
    });
}

void MeetingChatMessageList::buildNearViewport()
{
    if (!isVisible())
        return;
    // A viewport's height above and below the visible part is built ahead.
    const int top = verticalScrollBar()->value() - viewport()->height();
    const int bottom = verticalScrollBar()->value() + 2 * viewport()->height();
    bool built = false;
    for (const QUuid& id : std::as_const(m_order)) {
        Slot& slot = m_slots[id];
        if (slot.built)
            continue;
        const QRect place = slot.holder->geometry();
        if (place.bottom() >= top && place.top() <= bottom) {
            build(slot);
            built = true;
        }
    }
    if (built && m_following)
        QTimer::singleShot(0, this, [this] {
            if (m_following)
                scrollToBottom();
        });
}

void MeetingChatMessageList::build(Slot& slot, ChatMessageText* answer)
{
    auto* row = new MeetingChatMessageRow(slot.row, slot.holder, answer);
    connect(row, &MeetingChatMessageRow::openMeeting, this, &MeetingChatMessageList::openMeeting);
    connect(row, &MeetingChatMessageRow::copyAnswer, this, &MeetingChatMessageList::copyAnswer);
    connect(row, &MeetingChatMessageRow::reviewAsNotes, this, &MeetingChatMessageList::reviewAsNotes);
    connect(row, &MeetingChatMessageRow::retryAnswer, this, &MeetingChatMessageList::retryAnswer);
    connect(row, &MeetingChatMessageRow::openProviderSettings, this, &MeetingChatMessageList::openProviderSettings);
    connect(row, &MeetingChatMessageRow::stopsChanged, this, &MeetingChatMessageList::stopsChanged);
    slot.holder->setMinimumHeight(0);
    slot.holder->layout()->addWidget(row);
    slot.built = row;
    // Paragraphs of a long burst shown in later turns grow the row as a frame of the answer does.
    if (ChatMessageText* text = row->answerText())
        connect(text, &ChatMessageText::caughtUp, row, [this, id = slot.row.message.id] {
            const auto found = m_slots.constFind(id);
            if (found != m_slots.constEnd())
                placeGrown(*found);
        });
    Q_EMIT stopsChanged();
}

} // namespace kestrelink
