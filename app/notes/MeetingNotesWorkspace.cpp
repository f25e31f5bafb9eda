/*
 * Builds the notes pane of one library entry: a top bar with tabs and menus above a stack of pages
 * for personal notes, a suggestion under review, a text editor, the readable document and an empty
 * state. Clicks and typing go to m_model, and its changed signal runs refresh(), which picks the
 * page and sets the controls from the model. refreshTexts() loads the stored text into the page
 * that shows, so it has to follow a page switch. Typing is flushed when an editor is left, when
 * the pane hides and when it is destroyed.
 */
#include "app/notes/MeetingNotesWorkspace.h"

#include "app/notes/MeetingNotesDocument.h"
#include "app/notes/NotesTextEditor.h"
#include "app/notes/SummaryOptionsPopover.h"
#include "app/ui/AccessibleRole.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/FullAreaButtonStyle.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "core/meetings/NotesWriterReadiness.h"

#include <QApplication>
#include <QShowEvent>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

QColor primaryText() { return whiteAt(0.92); }

QPushButton* makePlainButton(const QString& title, int size, QFont::Weight weight, QWidget* parent)
{
    auto* button = new QPushButton(title, parent);
    button->setFlat(true);
    button->setFont(panelFont(size, weight));
    button->setCursor(Qt::PointingHandCursor);
    FullAreaButtonStyle::apply(button);
    // Text only, also while checked.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px 0; }"));
    // The style sheet leaves out the style's focus mark.
    FocusRing::showOn(*button, 6);
    setTextColor(button, DarkAppearance::secondaryText());
    return button;
}

// The tabs' style sheet gives the checked state no look of its own, so weight and colour alone
// tell which tab is selected.
void styleTab(QAbstractButton* tab, bool selected, QFont::Weight weight)
{
    tab->setFont(panelFont(13, weight));
    setTextColor(tab, selected ? primaryText() : DarkAppearance::secondaryText());
}

// InstantPopup opens the menu on the press itself, with no action of the button's own. The menu
// arrow is hidden, so the button takes only the room of its icon and text.
QToolButton* makeMenuButton(QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    FocusRing::showOn(*button, 6);
    setTextColor(button, DarkAppearance::secondaryText());
    return button;
}

} // namespace

MeetingNotesWorkspace::MeetingNotesWorkspace(const LibraryEntry& entry,
                                             MeetingNotesWorkspaceModel::Dependencies dependencies, QWidget* parent)
    : QWidget(parent), m_model(std::make_unique<MeetingNotesWorkspaceModel>(entry, std::move(dependencies)))
{
    setAccessibleName(QStringLiteral("Notes"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(makeTopBar());
    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    // A plain widget paints the Window colour of its palette only with this on; without it the
    // rule would not show.
    rule->setAutoFillBackground(true);
    QPalette rulePalette = rule->palette();
    rulePalette.setColor(QPalette::Window, whiteAt(0.07));
    rule->setPalette(rulePalette);
    column->addWidget(rule);

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(makePersonalPage());
    m_pages->addWidget(makeReviewPage());
    m_pages->addWidget(makeEditorPage());
    m_document = new MeetingNotesDocument(m_pages);
    // setBinding() reads the notes at once, so the model has to exist by now; the initializer list
    // has made it. Ticks are stored through saveNotes(), while the editor's typing goes through
    // typeNotes().
    m_document->setBinding({[this] { return m_model->notes(); }, [this](const QString& text) { m_model->saveNotes(text); }});
    m_pages->addWidget(m_document);
    m_pages->addWidget(makeEmptyState());
    column->addWidget(m_pages, 1);

    m_popover = new SummaryOptionsPopover(*m_model, this);

    // Connected once the pages and the popover exist, because refresh() touches them all. A change
    // of the entry reloads only the text that shows and leaves the controls alone.
    connect(m_model.get(), &MeetingNotesWorkspaceModel::changed, this, &MeetingNotesWorkspace::refresh);
    connect(m_model.get(), &MeetingNotesWorkspaceModel::entryChanged, this, &MeetingNotesWorkspace::refreshTexts);
    rebuildAskMenu();
    rebuildOptionsMenu();
    // The stack starts on the page added first, the personal notes. If the model wants that page
    // too, refresh() sees no switch and loads no text, so it is loaded here. For another page
    // refresh() switches and loads that one itself.
    refreshTexts();
    refresh();
}

MeetingNotesWorkspace::~MeetingNotesWorkspace()
{
    // While the base class is being destroyed, hideEvent() of this class can no longer be reached,
    // so the last typing is flushed here, with m_model still alive.
    m_model->flushTyping();
}

QWidget* MeetingNotesWorkspace::makeTopBar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 14);
    row->setSpacing(18);

    m_summaryTab = makePlainButton(QStringLiteral("Summary"), 13, QFont::DemiBold, bar);
    m_personalTab = makePlainButton(QStringLiteral("My notes"), 13, QFont::Normal, bar);
    // The group is exclusive by default: checking one tab unchecks the other, and a click on the
    // checked tab leaves it checked.
    auto* tabs = new QButtonGroup(bar);
    for (QAbstractButton* tab : {m_summaryTab, m_personalTab}) {
        tab->setCheckable(true);
        // Two exclusive choices: radio buttons, not two check boxes, and one Tab stop.
        setAccessibleRole(*tab, QAccessible::RadioButton);
        tabs->addButton(tab);
        row->addWidget(tab);
    }
    new ExclusiveChoiceKeys({m_summaryTab, m_personalTab}, bar);
    // Connected to clicked, not toggled: refresh() calls setChecked(), which emits toggled as
    // well, and that would send the model's own state back to it.
    connect(m_summaryTab, &QAbstractButton::clicked, this, [this] { m_model->setShowPersonalNotes(false); });
    connect(m_personalTab, &QAbstractButton::clicked, this, [this] { m_model->setShowPersonalNotes(true); });
    row->addSpacing(8);
    row->addStretch(1);

    m_edit = makePlainButton(QStringLiteral("Edit"), 12, QFont::Medium, bar);
    row->addWidget(m_edit);
    // One button both starts and ends editing; refresh() changes its text between Edit and Done.
    connect(m_edit, &QAbstractButton::clicked, this, [this] { m_model->setEditing(!m_model->isEditing()); });

    m_ask = makeMenuButton(bar);
    m_ask->setText(QStringLiteral("Ask AI"));
    m_ask->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("sparkles"), 12, DarkAppearance::secondaryText(),
                                            qApp->devicePixelRatio())));
    m_ask->setIconSize(QSize(12, 12));
    m_ask->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_ask->setFont(panelFont(12));
    m_askMenu = new QMenu(m_ask);
    DarkAppearance::apply(m_askMenu);
    m_ask->setMenu(m_askMenu);
    // Filled again just before each opening, so the quick actions listed are the model's current
    // ones.
    connect(m_askMenu, &QMenu::aboutToShow, this, &MeetingNotesWorkspace::rebuildAskMenu);
    row->addWidget(m_ask);

    m_options = makeMenuButton(bar);
    m_options->setIcon(QIcon(SymbolIcon::pixmap(QStringLiteral("ellipsis"), 14, DarkAppearance::secondaryText(),
                                                qApp->devicePixelRatio())));
    m_options->setFixedSize(20, 24);
    m_options->setToolTip(QStringLiteral("Summary options"));
    // The button shows only an icon, so a screen reader would have no text to read without this
    // name.
    m_options->setAccessibleName(QStringLiteral("Summary options"));
    m_optionsMenu = new QMenu(m_options);
    DarkAppearance::apply(m_optionsMenu);
    m_options->setMenu(m_optionsMenu);
    // Whether enhancing and undoing are possible is asked when the menu opens, so refresh() need
    // not keep its entries up to date.
    connect(m_optionsMenu, &QMenu::aboutToShow, this, &MeetingNotesWorkspace::rebuildOptionsMenu);
    row->addWidget(m_options);
    return bar;
}

QWidget* MeetingNotesWorkspace::makePersonalPage()
{
    m_personalPage = new QWidget(this);
    auto* column = new QVBoxLayout(m_personalPage);
    column->setContentsMargins(0, 18, 0, 0);
    column->setSpacing(10);
    QLabel* hint = makeLabel(QStringLiteral("Your notes help shape the summary. They\u2019re always kept separately."), 12,
                             QFont::Normal, DarkAppearance::secondaryText(), m_personalPage);
    hint->setWordWrap(true);
    column->addWidget(hint);
    m_personalEditor = new NotesTextEditor(m_personalPage);
    m_personalEditor->setAccessibleName(QStringLiteral("Personal meeting notes"));
    // The editor reaches the model only through these three functions: typed text goes out, the
    // stored text can be read back, and leaving the editor flushes what was typed. They capture
    // this, which outlives the editor as its ancestor.
    m_personalEditor->onTyped = [this](const QString& text) { return m_model->typePersonalNotes(text); };
    m_personalEditor->storedText = [this] { return m_model->personalNotes(); };
    m_personalEditor->onLeave = [this] { m_model->flushTyping(); };
    column->addWidget(m_personalEditor, 1);
    return m_personalPage;
}

QWidget* MeetingNotesWorkspace::makeReviewPage()
{
    m_reviewPage = new QWidget(this);
    auto* column = new QVBoxLayout(m_reviewPage);
    column->setContentsMargins(0, 14, 0, 0);
    column->setSpacing(12);

    auto* row = new QHBoxLayout;
    auto* picker = new QWidget(m_reviewPage);
    picker->setAccessibleName(QStringLiteral("Review version"));
    picker->setFixedWidth(220);
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* choices = new QButtonGroup(picker);
    m_suggested = new QPushButton(QStringLiteral("Suggested"), picker);
    m_current = new QPushButton(QStringLiteral("Current notes"), picker);
    for (QAbstractButton* choice : {m_suggested, m_current}) {
        choice->setCheckable(true);
        choice->setFont(panelFont(12));
        // Unlike the tabs, a checked segment gets a fill from the style sheet, so refresh() only
        // has to set the checked state.
        choice->setStyleSheet(QStringLiteral(
            "QPushButton { border: 1px solid rgba(255, 255, 255, 28); background: transparent; padding: 4px 8px; }"
            "QPushButton:checked { background: rgba(255, 255, 255, 40); }"));
        setTextColor(choice, primaryText());
        choices->addButton(choice);
        segments->addWidget(choice, 1);
    }
    // Switches only which text the page shows, the suggestion or the present notes; neither is
    // changed by it.
    connect(m_suggested, &QAbstractButton::clicked, this, [this] { m_model->setCompareOriginal(false); });
    connect(m_current, &QAbstractButton::clicked, this, [this] { m_model->setCompareOriginal(true); });
    row->addWidget(picker);
    row->addStretch(1);
    m_discard = makePlainButton(QStringLiteral("Discard"), 13, QFont::Normal, m_reviewPage);
    connect(m_discard, &QAbstractButton::clicked, this, [this] { m_model->discardSuggestion(); });
    row->addWidget(m_discard);
    m_apply = new MeetingActionButton(QStringLiteral("Apply"), QString(), true, m_reviewPage);
    // The suggestion is looked up at the click, not when the page is built, since it can change or
    // go away in between. Dereferencing an empty optional would be undefined, hence the test.
    connect(m_apply, &QAbstractButton::clicked, this, [this] {
        // The suggestion is applied whichever version the picker shows.
        if (m_model->entry().proposedNotes)
            m_model->applySuggestion(*m_model->entry().proposedNotes);
    });
    row->addWidget(m_apply);
    column->addLayout(row);

    m_reviewDocument = new MeetingNotesDocument(m_reviewPage);
    // Holds for sections built later too, as makeTaskRow() reads the flag. Its text comes from
    // setFixedText(), which gives no write function either, so a suggestion cannot be ticked.
    m_reviewDocument->setInteractive(false);
    column->addWidget(m_reviewDocument, 1);
    return m_reviewPage;
}

QWidget* MeetingNotesWorkspace::makeEditorPage()
{
    m_editorPage = new QWidget(this);
    auto* column = new QVBoxLayout(m_editorPage);
    column->setContentsMargins(0, 16, 0, 0);
    m_notesEditor = new NotesTextEditor(m_editorPage);
    m_notesEditor->setAccessibleName(QStringLiteral("Meeting notes"));
    // Wired like the personal editor, but to the entry's notes, the same text that m_document
    // draws. Both editors share flushTyping().
    m_notesEditor->onTyped = [this](const QString& text) { return m_model->typeNotes(text); };
    m_notesEditor->storedText = [this] { return m_model->notes(); };
    m_notesEditor->onLeave = [this] { m_model->flushTyping(); };
    column->addWidget(m_notesEditor, 1);
    return m_editorPage;
}

QWidget* MeetingNotesWorkspace::makeEmptyState()
{
    m_emptyState = new QWidget(this);
    auto* outer = new QVBoxLayout(m_emptyState);
    // This stretch and the one at the end centre the column vertically, and the pair in the row
    // does so horizontally.
    outer->addStretch(1);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    auto* column = new QVBoxLayout;
    column->setSpacing(14);
    column->addWidget(makeSymbol(QStringLiteral("text.alignleft"), 24, DarkAppearance::secondaryText(), m_emptyState));
    // Title and text stay empty here, because refresh() words them by whether there is a
    // transcript.
    m_emptyTitle = makeLabel(QString(), 19, QFont::DemiBold, primaryText(), m_emptyState);
    column->addWidget(m_emptyTitle);
    m_emptyText = makeLabel(QString(), 14, QFont::Normal, DarkAppearance::secondaryText(), m_emptyState);
    m_emptyText->setWordWrap(true);
    // A wrapping label has no natural width of its own; the fixed one keeps the line breaks steady
    // and the column narrow enough to look centred.
    m_emptyText->setFixedWidth(380);
    column->addWidget(m_emptyText);
    m_createSummary = new MeetingActionButton(QStringLiteral("Create summary"), QString(), true, m_emptyState);
    // Opens the summary options in the form they last had; nothing is written yet. Without a
    // provider that could write them it leads where one is set up, as the line below it does.
    connect(m_createSummary, &QAbstractButton::clicked, this, [this] {
        // Both conditions count: if a provider is missing but its settings cannot be opened from
        // here, the options open instead, so the click still does something.
        if (m_model->needsProvider() && m_model->canOpenProviderSettings())
            m_model->openProviderSettings();
        else
            m_model->setShowOptions(true);
    });
    column->addWidget(m_createSummary, 0, Qt::AlignLeft);
    // Automatic notes wait for a provider that can answer; this says which is missing.
    m_providerLine = makeLabel(NotesWriterReadiness::missingProviderText(), 13, QFont::Normal,
                               DarkAppearance::orange(), m_emptyState);
    m_providerLine->setWordWrap(true);
    m_providerLine->setFixedWidth(380);
    column->addWidget(m_providerLine);
    m_providerSettings =
        new MeetingActionButton(NotesWriterReadiness::openSettingsTitle(), QString(), false, m_emptyState);
    connect(m_providerSettings, &QAbstractButton::clicked, this, [this] { m_model->openProviderSettings(); });
    column->addWidget(m_providerSettings, 0, Qt::AlignLeft);
    centred->addLayout(column);
    centred->addStretch(1);
    outer->addLayout(centred);
    outer->addStretch(1);
    return m_emptyState;
}

void MeetingNotesWorkspace::rebuildAskMenu()
{
    // Also deletes the old entries, which belong to the menu, so repeated openings do not pile up
    // copies.
    m_askMenu->clear();
    using Prompt = NotePrompts::Prompt;
    m_askMenu->addAction(QStringLiteral("Extract tasks"), this, [this] { m_model->askPrompt(Prompt::tasks); });
    m_askMenu->addAction(QStringLiteral("Draft follow-up"), this, [this] { m_model->askPrompt(Prompt::followup); });
    m_askMenu->addAction(QStringLiteral("List decisions"), this, [this] { m_model->askPrompt(Prompt::decisions); });
    m_askMenu->addSeparator();
    m_askMenu->addAction(QStringLiteral("Shorten summary"), this, [this] { m_model->ask(NotePrompts::shortenRequest); });
    m_askMenu->addAction(QStringLiteral("Expand from transcript"), this,
                         [this] { m_model->ask(NotePrompts::expandRequest); });
    // Each lambda keeps its own copy of the action, because the loop's reference is gone by the
    // time the entry is chosen.
    for (const QuickAction& action : m_model->quickActions())
        m_askMenu->addAction(action.name, this, [this, action] { m_model->runQuickAction(action); });
}

void MeetingNotesWorkspace::rebuildOptionsMenu()
{
    m_optionsMenu->clear();
    QAction* enhance = m_optionsMenu->addAction(QStringLiteral("Enhance summary\u2026"), this,
                                                [this] { m_model->openOptions(false); });
    // This entry stays in the menu greyed out when enhancing is impossible, while the undo entry
    // below is left out altogether.
    enhance->setEnabled(m_model->canEnhance());
    m_optionsMenu->addAction(QStringLiteral("Customize prompts\u2026"), this, [this] { m_model->openOptions(true); });
    if (m_model->canUndoReplacement()) {
        m_optionsMenu->addSeparator();
        m_optionsMenu->addAction(QStringLiteral("Undo last replacement"), this, [this] { m_model->undoReplacement(); });
    }
}

QWidget* MeetingNotesWorkspace::currentContent() const { return m_pages->currentWidget(); }

// Reads everything from the model and keeps no state of its own, so it may run at any time and
// more than once in a row.
void MeetingNotesWorkspace::refresh()
{
    const MeetingNotesWorkspaceModel& model = *m_model;
    const bool personal = model.showsPersonalNotes();
    // In an exclusive group setChecked(false) on the checked button is ignored. Going from summary
    // to personal notes, the first call therefore does nothing, and the second checks the personal
    // tab and unchecks this one. The result is right in either direction.
    m_summaryTab->setChecked(!personal);
    m_personalTab->setChecked(personal);
    styleTab(m_summaryTab, !personal, QFont::DemiBold);
    styleTab(m_personalTab, personal, personal ? QFont::DemiBold : QFont::Normal);

    m_edit->setVisible(model.showsEditButton());
    m_edit->setText(model.isEditing() ? QStringLiteral("Done") : QStringLiteral("Edit"));
    m_edit->setEnabled(model.canEdit());
    m_ask->setEnabled(model.canAsk());

    // The empty state is the starting value, which is why its case below only breaks.
    QWidget* page = m_emptyState;
    switch (model.content()) {
    case MeetingNotesWorkspaceModel::Content::personalNotes:
        page = m_personalPage;
        break;
    case MeetingNotesWorkspaceModel::Content::review:
        page = m_reviewPage;
        break;
    case MeetingNotesWorkspaceModel::Content::editor:
        page = m_editorPage;
        break;
    case MeetingNotesWorkspaceModel::Content::document:
        page = m_document;
        break;
    case MeetingNotesWorkspaceModel::Content::emptyState:
        break;
    }
    // Text is loaded only on a real switch, so a change that keeps the page leaves the text in an
    // open editor alone. The switch has to come first, as refreshTexts() works on the current
    // page.
    if (m_pages->currentWidget() != page) {
        m_pages->setCurrentWidget(page);
        refreshTexts();
    }

    const LibraryEntry& entry = model.entry();
    m_suggested->setChecked(!model.comparesOriginal());
    m_current->setChecked(model.comparesOriginal());
    if (entry.proposedNotes) {
        // With comparesOriginal() true the page shows the entry's present notes, otherwise the
        // suggestion.
        const QString& shown = model.comparesOriginal() ? entry.notes : *entry.proposedNotes;
        // This runs on each change of the model, and the comparison spares cutting and matching
        // the same text again.
        if (shown != m_reviewDocument->text())
            m_reviewDocument->setFixedText(shown);
    }

    m_emptyTitle->setText(model.hasTranscript() ? QStringLiteral("Your transcript is ready")
                                                : QStringLiteral("Your summary starts with a transcript"));
    m_emptyText->setText(model.hasTranscript()
                             ? QStringLiteral("Create a summary to bring together key points, decisions, and next "
                                              "steps. Your personal notes are kept separately.")
                             : QStringLiteral("Finish recording and transcribe your audio first. Your personal notes "
                                              "are kept separately."));
    m_createSummary->setEnabled(model.canCreateSummary());
    m_providerLine->setVisible(model.needsProvider());
    // The line above still names what is missing when the settings cannot be opened; a button that
    // leads nowhere would not help, so it needs the second condition.
    m_providerSettings->setVisible(model.needsProvider() && model.canOpenProviderSettings());

    // The popover is placed by the options button, so it waits until this widget is visible. If
    // the model asks for the options while the pane is hidden, the refresh in showEvent() opens
    // them.
    if (model.showsOptions() && !m_popover->isVisible() && isVisible())
        m_popover->showBelow(m_options);
    else if (!model.showsOptions() && m_popover->isVisible())
        m_popover->hide();
}

// The editors and the document read the store; only what shows is brought up to date.
void MeetingNotesWorkspace::refreshTexts()
{
    // The review page and the empty state match no branch, because refresh() sets their texts.
    QWidget* page = m_pages->currentWidget();
    if (page == m_personalPage)
        m_personalEditor->showStoredText(m_model->personalNotes());
    else if (page == m_editorPage)
        m_notesEditor->showStoredText(m_model->notes());
    else if (page == m_document)
        m_document->refresh();
}

void MeetingNotesWorkspace::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous event comes from the window system, as when a minimised window is restored;
    // the model is told only when the application itself shows the pane.
    if (!event->spontaneous())
        m_model->appeared();
    // Runs after either kind of event, since the model may have changed while the pane was hidden.
    refresh();
}

void MeetingNotesWorkspace::hideEvent(QHideEvent* event)
{
    // The pane can be hidden while an editor is still in use, so this does not rely on onLeave
    // having run.
    m_model->flushTyping();
    QWidget::hideEvent(event);
}

} // namespace kestrelink
