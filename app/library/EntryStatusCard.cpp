/*
 * Builds one column of widgets in the constructor and from then on only refills it: setCard()
 * copies a StatusCard into the labels, hides the optional rows that have no value and rebuilds the
 * buttons when their row differs. A click goes out as actionTriggered() with the action of that
 * button. m_shownButtons and m_buttons run parallel by index, which button() and the enabling loop
 * rely on, so the two have to change together. The settings note comes separately through
 * setSettingsNote() and lasts until the row of buttons changes.
 */
#include "app/library/EntryStatusCard.h"

#include "app/library/LibraryControls.h"
#include "app/ui/ActivityIndicator.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

constexpr int kIconSize = 30;

} // namespace

EntryStatusCard::EntryStatusCard(QWidget* parent) : QWidget(parent)
{
    setMaximumWidth(maximumWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    m_icon = new QLabel(this);
    m_icon->setFixedSize(kIconSize, kIconSize);
    column->addWidget(m_icon);
    m_title = makeLabel(QString(), 21, QFont::DemiBold, Qt::white, this);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    m_body = new ParagraphLabel(14, QFont::Normal, DarkAppearance::secondaryText(), 5, this);
    column->addWidget(m_body);

    m_errorRow = new QWidget(this);
    auto* errorLine = new QHBoxLayout(m_errorRow);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    errorLine->addWidget(makeSymbol(QStringLiteral("exclamationmark.circle"), 12, DarkAppearance::orange(), m_errorRow),
                         0, Qt::AlignTop);
    m_error = new ParagraphLabel(12, QFont::Normal, DarkAppearance::orange(), 0, m_errorRow);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Selectable from the keyboard, the text is a Tab stop: it shows when it has the focus.
    FocusRing::showOn(*m_error, 4);
    // At most four lines of the error.
    m_error->setMaximumHeight(4 * QFontMetrics(m_error->font()).lineSpacing() + 2);
    errorLine->addWidget(m_error, 1);
    column->addWidget(m_errorRow);

    m_providerNote = makeLabel(QString(), 12, QFont::Normal, DarkAppearance::secondaryText(), this);
    m_providerNote->setWordWrap(true);
    column->addWidget(m_providerNote);

    m_buttonRow = new QWidget(this);
    m_buttonLayout = new QHBoxLayout(m_buttonRow);
    m_buttonLayout->setContentsMargins(0, 0, 0, 0);
    // The stretch stays the last item of the row, since setCard() inserts the buttons in front of
    // it; it takes up the spare width.
    m_buttonLayout->addStretch(1);
    column->addWidget(m_buttonRow);

    m_progressRow = new QWidget(this);
    auto* progressLine = new QHBoxLayout(m_progressRow);
    progressLine->setContentsMargins(0, 0, 0, 0);
    m_spinner = new ActivityIndicator(m_progressRow);
    progressLine->addWidget(m_spinner);
    m_progress = makeLabel(QString(), 12, QFont::Normal, DarkAppearance::secondaryText(), m_progressRow);
    progressLine->addWidget(m_progress, 1);
    column->addWidget(m_progressRow);

    m_settingsNote = makeLabel(QString(), 12, QFont::Normal, DarkAppearance::secondaryText(), this);
    m_settingsNote->setWordWrap(true);
    // Hidden from the start because setCard() touches the note only when the buttons change: a
    // first card without buttons equals the empty row and would leave it showing.
    m_settingsNote->hide();
    column->addWidget(m_settingsNote);
}

void EntryStatusCard::setCard(const StatusCard& card)
{
    if (m_symbol != card.symbol) {
        m_symbol = card.symbol;
        m_icon->setPixmap(SymbolIcon::pixmap(card.symbol, kIconSize, DarkAppearance::secondaryText(), devicePixelRatioF()));
        m_icon->setAccessibleName(card.symbol);
    }
    m_title->setText(card.title);
    m_body->setParagraph(card.body);
    // For each optional part the row's visibility follows has_value(), and a missing value also
    // empties the text, so nothing of the previous card lingers in a hidden label. A value that is
    // present but empty still shows its row.
    m_errorRow->setVisible(card.errorLabel.has_value());
    m_error->setParagraph(card.errorLabel.value_or(QString()));
    m_providerNote->setVisible(card.providerNote.has_value());
    m_providerNote->setText(card.providerNote.value_or(QString()));
    m_progressRow->setVisible(card.progressText.has_value());
    m_progress->setText(card.progressText.value_or(QString()));

    // The buttons are made again only when the row changes, not for a change of their state.
    const auto sameRow = [&] {
        // The sizes are compared first because the loop below reads both lists with one index.
        if (m_shownButtons.size() != card.buttons.size())
            return false;
        for (qsizetype i = 0; i < card.buttons.size(); ++i) {
            if (m_shownButtons[i].action != card.buttons[i].action || m_shownButtons[i].title != card.buttons[i].title)
                return false;
        }
        return true;
    };
    if (!sameRow()) {
        // A deleted button leaves the layout by itself, so only the stretch remains. The list is
        // cleared straight after, as its pointers no longer point to anything.
        qDeleteAll(m_buttons);
        m_buttons.clear();
        for (const StatusCardButton& shown : card.buttons) {
            auto* button = new MeetingActionButton(shown.title, QString(), shown.primary, m_buttonRow);
            button->setAccessibleName(shown.title);
            // The index is the number of buttons made so far: the first goes to 0, the second to
            // 1, and the stretch moves along behind them.
            m_buttonLayout->insertWidget(int(m_buttons.size()), button);
            // The action is captured by value, so the connection does not depend on the card,
            // which may be gone by the time of the click.
            connect(button, &QAbstractButton::clicked, this,
                    [this, action = shown.action] { Q_EMIT actionTriggered(action); });
            m_buttons.append(button);
        }
        // A note given for the former buttons does not fit new ones. Setting a card with the same
        // row again keeps it.
        setSettingsNote(std::nullopt);
    }
    // Stored only after sameRow() has compared the old row. From here on both lists have the
    // length of card.buttons, whether or not the buttons were made again.
    m_shownButtons = card.buttons;
    for (qsizetype i = 0; i < card.buttons.size(); ++i)
        m_buttons[i]->setEnabled(card.buttons[i].enabled);
    m_buttonRow->setVisible(!card.buttons.isEmpty());
}

void EntryStatusCard::setSettingsNote(const std::optional<QString>& note)
{
    m_settingsNote->setVisible(note.has_value());
    m_settingsNote->setText(note.value_or(QString()));
}

MeetingActionButton* EntryStatusCard::button(StatusCardButton::Action action) const
{
    // The first button with the action wins, and null means the row has none. The pointer holds
    // only until a setCard() with a different row deletes the button.
    for (qsizetype i = 0; i < m_shownButtons.size(); ++i) {
        if (m_shownButtons[i].action == action)
            return m_buttons[i];
    }
    return nullptr;
}

} // namespace kestrelink
