/*
 * Builds the library window's left column as a vertical stack and keeps it in step with a state
 * object and a list model that it shares with its owner. Section, row and search input is handed
 * to the controller or the state, and the widgets are refreshed when their signals come back. The
 * two refresh methods, sectionChanged and listingChanged, read what they show afresh on every
 * call, so they may be repeated freely once the widgets exist. The text of an empty list belongs
 * to no layout: it is laid over the list by hand and follows it through an event filter.
 */
#include "app/library/LibrarySidebar.h"

#include "app/library/EntryListView.h"
#include "app/library/LibraryControls.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/AccessibleRole.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/RoundedBox.h"
#include "app/ui/SymbolIcon.h"
#include "core/library/EntryListModel.h"
#include "core/library/EntryRowRules.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryViewController.h"
#include "core/library/LibraryViewState.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>

namespace kestrelink {

// The pointers in parts are kept, not checked: state, list and controller must be set, and only
// the card may be null. The make functions fill the members that the connections and the refresh
// methods dereference, so they have to run before both.
LibrarySidebar::LibrarySidebar(Parts parts, QWidget* parent) : QWidget(parent), m_parts(parts)
{
    setFixedWidth(sidebarWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeBrandHeader());
    layout->addWidget(makeSectionSwitch());
    // The stretch of 1 gives the list all spare height; the other parts have none and keep their
    // own.
    layout->addWidget(makeListArea(), 1);
    // The wrapper gives the card the same side margins as the list, leaving it 280 - 16 - 16 = 248
    // points of width. Adding the card to the layout also makes it a child of the wrapper, which
    // then deletes it.
    if (m_parts.voiceProgressCard) {
        auto* card = new QWidget(this);
        auto* cardLayout = new QVBoxLayout(card);
        cardLayout->setContentsMargins(16, 8, 16, 0);
        cardLayout->addWidget(m_parts.voiceProgressCard);
        layout->addWidget(card);
    }
    layout->addWidget(makeBottomBar(m_parts.hasQuickActions, m_parts.canImportAudio));

    connect(m_parts.state, &LibraryViewState::sectionChanged, this, &LibrarySidebar::sectionChanged);
    // When the change came from typing, the field already holds the text and must be left alone:
    // setText would move the cursor to the end, which a user editing the middle of a word would
    // notice at each key. Only a search set from elsewhere is written into the field.
    connect(m_parts.state, &LibraryViewState::searchChanged, this, [this] {
        if (m_search->text() != m_parts.state->search())
            m_search->setText(m_parts.state->search());
        listingChanged();
    });
    connect(m_parts.list, &EntryListModel::listedEntriesChanged, this, &LibrarySidebar::listingChanged);
    connect(m_parts.list, &QAbstractItemModel::modelReset, this, &LibrarySidebar::listingChanged);
    connect(m_parts.list, &QAbstractItemModel::rowsInserted, this, &LibrarySidebar::listingChanged);
    connect(m_parts.list, &QAbstractItemModel::rowsRemoved, this, &LibrarySidebar::listingChanged);
    // Signals tell only of later changes, so the starting section, count and placeholder are read
    // here.
    sectionChanged();
    listingChanged();
}

QWidget* LibrarySidebar::makeBrandHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(9);
    m_brandIcon = new QLabel(header);
    m_brandIcon->setFixedSize(24, 24);
    row->addWidget(m_brandIcon);
    row->addWidget(makeLabel(QStringLiteral("Kestrelink"), 15, QFont::DemiBold, Qt::white, header));
    row->addStretch();
    return header;
}

// The pixmap is made for the screen's pixel ratio at the time of the call: at a ratio of 2 it may
// hold 48 by 48 pixels, still shown at 24 points.
void LibrarySidebar::setBrandIcon(const QIcon& icon)
{
    m_brandIcon->setPixmap(icon.pixmap(QSize(24, 24), devicePixelRatioF()));
}

QWidget* LibrarySidebar::makeSectionSwitch()
{
    auto* outer = new QWidget(this);
    auto* outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(16, 0, 16, 0);
    auto* box = new RoundedBox(blackAt(0.20), 10, outer);
    setAccessibleRole(*box, QAccessible::PageTabList);
    box->setAccessibleName(QStringLiteral("Library sections"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    m_meetings = new SegmentButton(LibrarySection::meetings, box);
    m_dictations = new SegmentButton(LibrarySection::dictations, box);
    row->addWidget(m_meetings, 1);
    row->addWidget(m_dictations, 1);
    outerLayout->addWidget(box);
    // A segment's title doubles as the section's key: the handler passes the button's text to
    // chooseSection, and sectionChanged compares the same constants with the state. Giving a
    // button another wording would therefore break the switch unless the key is passed separately.
    for (SegmentButton* segment : {m_meetings, m_dictations}) {
        connect(segment, &QAbstractButton::clicked, this, [this, segment] {
            m_parts.controller->chooseSection(segment->text());
            sectionChanged(); // a press on the chosen segment keeps it chosen
        });
    }
    new ExclusiveChoiceKeys({m_meetings, m_dictations}, box);
    return outer;
}

QWidget* LibrarySidebar::makeListArea()
{
    auto* area = new QWidget(this);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(0);
    header->addWidget(makeLabel(QStringLiteral("Recent"), 12, QFont::DemiBold, DarkAppearance::secondaryText(), area));
    header->addStretch();
    m_count = makeLabel(QStringLiteral("0"), 11, QFont::Normal, DarkAppearance::secondaryText(), area);
    header->addWidget(m_count);
    column->addLayout(header);

    auto* field = new RoundedBox(whiteAt(0.055), 9, area);
    auto* fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(10, 10, 10, 10);
    fieldRow->setSpacing(8);
    fieldRow->addWidget(makeSymbol(QStringLiteral("magnifyingglass"), 13, DarkAppearance::secondaryText(), field));
    m_search = new QLineEdit(field);
    m_search->setFrame(false);
    m_search->setPlaceholderText(QStringLiteral("Search your words"));
    m_search->setAccessibleName(QStringLiteral("Search your words"));
    m_search->setFont(panelFont(13));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; color: rgba(255, 255, 255, 235); }"));
    fieldRow->addWidget(m_search, 1);
    // The field has no frame: its box shows where the focus is.
    FocusRing::showFor(*field, *m_search, 9);
    column->addWidget(field);
    // The state, not the field, is the source for the search. Typed text comes back through
    // searchChanged, which finds the field already equal and so goes no further round.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_parts.state->setSearch(text); });

    m_listView = new EntryListView(area);
    m_listView->setModel(m_parts.list);
    m_listView->setAccessibleName(QStringLiteral("Recent"));
    column->addWidget(m_listView, 1);
    connect(m_listView, &EntryListView::entryPressed, this, [this](const QUuid& id) { m_parts.controller->selectEntry(id); });

    // The placeholder lies over the list, where the rows would be.
    m_placeholder = new QWidget(area);
    // Presses fall through to the list beneath, which would otherwise be covered.
    m_placeholder->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* placeholderColumn = new QVBoxLayout(m_placeholder);
    placeholderColumn->setContentsMargins(0, 100, 0, 0);
    placeholderColumn->setSpacing(15);
    auto* glass = makeSymbol(QStringLiteral("magnifyingglass"), 25, DarkAppearance::secondaryText(), m_placeholder);
    placeholderColumn->addWidget(glass, 0, Qt::AlignHCenter);
    // Starts blank; listingChanged writes the wording, which depends on the search and the
    // section.
    m_placeholderText = makeLabel(QString(), 15, QFont::DemiBold, DarkAppearance::secondaryText(), m_placeholder);
    m_placeholderText->setAlignment(Qt::AlignHCenter);
    placeholderColumn->addWidget(m_placeholderText);
    placeholderColumn->addStretch();
    // The layout sets the list's size later and changes it with the window, and the placeholder
    // has to be moved along each time.
    m_listView->installEventFilter(this);
    return area;
}

// With both flags false, m_moreButton and m_moreMenu stay null, so users of moreButton() and
// moreMenu() must check them.
QWidget* LibrarySidebar::makeBottomBar(bool hasQuickActions, bool canImportAudio)
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    m_settingsButton = new RoundIconButton(QStringLiteral("gearshape"), QStringLiteral("Settings"), bar);
    row->addWidget(m_settingsButton);
    connect(m_settingsButton, &QAbstractButton::clicked, this, &LibrarySidebar::settingsRequested);

    if (hasQuickActions || canImportAudio) {
        m_moreButton = new RoundIconButton(QStringLiteral("ellipsis"), QStringLiteral("More actions"), bar);
        m_moreMenu = new QMenu(m_moreButton);
        m_moreMenu->setAccessibleName(m_moreButton->accessibleName());
        DarkAppearance::apply(m_moreMenu);
        if (hasQuickActions) {
            // Quick actions is a section without a segment, so it is set on the state directly.
            m_moreMenu->addAction(LibrarySection::quickActions, this,
                                  [this] { m_parts.state->setSection(LibrarySection::quickActions); });
        }
        if (canImportAudio) {
            // Its file dialog waits in an event loop of its own: it opens once the menu is gone,
            // also when the item was pressed without a click.
            m_moreMenu->addAction(QStringLiteral("Import audio…"), this, &LibrarySidebar::importAudioRequested,
                                  Qt::QueuedConnection);
        }
        // popup returns at once instead of waiting for a choice. The point given is the button's
        // lower left corner; near the screen's bottom edge Qt moves the menu so that it fits.
        connect(m_moreButton, &QAbstractButton::clicked, this,
                [this] { m_moreMenu->popup(m_moreButton->mapToGlobal(QPoint(0, m_moreButton->height()))); });
        row->addWidget(m_moreButton);
    }
    row->addStretch();
    return bar;
}

// Each segment is compared with the state by itself, so in the quick actions section neither is
// checked. setChecked emits no clicked signal, so this cannot lead back into chooseSection.
void LibrarySidebar::sectionChanged()
{
    const QString& section = m_parts.state->section();
    m_meetings->setChecked(section == LibrarySection::meetings);
    m_dictations->setChecked(section == LibrarySection::dictations);
    listingChanged();
}

// The number comes from listed() but emptiness from the model's row count, which is why both the
// model's own signals and listedEntriesChanged lead here. The text is set even while the
// placeholder is hidden, so that it is right when it appears.
void LibrarySidebar::listingChanged()
{
    m_count->setText(QString::number(m_parts.list->listed().size()));
    const bool empty = m_parts.list->rowCount() == 0;
    m_placeholderText->setText(emptyListText(m_parts.state->search(), m_parts.state->section()));
    m_placeholder->setVisible(empty);
    if (empty)
        placePlaceholder();
}

// List and placeholder are children of the same area, so the geometry can be copied without
// mapping. The placeholder must stay on top, or the list would cover it.
void LibrarySidebar::placePlaceholder()
{
    m_placeholder->setGeometry(m_listView->geometry());
    m_placeholder->raise();
}

// Only watches: the base class's answer is returned, so the list still gets the event. It also
// runs while the placeholder is hidden, which does no harm.
bool LibrarySidebar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_listView && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placePlaceholder();
    return QWidget::eventFilter(watched, event);
}

} // namespace kestrelink
