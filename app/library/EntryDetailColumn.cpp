/*
 * Shows the selected library entry and carries out what the user does with it. Apart from the
 * question text and the playback position, which have a shorter way, changes in the view state,
 * store or meeting lead to one refresh that works out the whole column again. It follows the
 * selection with a watch that loads the entry, and meanwhile shows a waiting page; a loaded entry
 * gets either a status card or the tabs. The notes, chat and player views are made when first
 * needed and dropped when the selection changes. A title being typed is closed before its entry is
 * let go.
 */
#include "app/library/EntryDetailColumn.h"

#include "app/library/EntryHeader.h"
#include "app/library/EntryStatusCard.h"
#include "app/library/LibraryControls.h"
#include "app/library/QuestionBox.h"
#include "app/library/TranscriptView.h"
#include "app/ui/ExclusiveChoiceKeys.h"
#include "app/ui/AccessibleRole.h"
#include "app/ui/ActivityIndicator.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/MeetingActionStyle.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/TextColours.h"
#include "core/catalog/DictationModelCatalog.h"
#include "core/library/EntryExport.h"
#include "core/library/LibrarySection.h"
#include "core/library/LibraryEntryWatch.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryViewState.h"
#include "core/settings/SettingsManager.h"
#include "platform/clipboard/Clipboard.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

using Status = LibraryEntry::Status;

// The stops of `root` that Tab can reach, in the window's focus order.
QList<QWidget*> tabStopsOf(QWidget* root)
{
    // The focus chain is a ring, so the walk ends at the first widget outside `root`, or back at
    // `root` itself, which is not listed. For root, field, label, button, outsider it returns
    // field and button, as the label takes no Tab focus. Descendants that stand later in the ring,
    // behind an outsider, are not found.
    QList<QWidget*> stops;
    for (QWidget* widget = root->nextInFocusChain(); widget != root && root->isAncestorOf(widget);
         widget = widget->nextInFocusChain()) {
        if (widget->focusPolicy() & Qt::TabFocus)
            stops << widget;
    }
    return stops;
}

// A widget made after the window joins its focus order at the end. Content made when its tab
// first shows would come after the question box and the player under it, though it reads
// before them: their stops go after the content's last one again.
void placeAfterInFocusOrder(QWidget* content, const QList<QWidget*>& below)
{
    const QList<QWidget*> stops = tabStopsOf(content);
    // Without a stop in the content there is nothing to hang the others on, and the order stays as
    // it was.
    if (stops.isEmpty())
        return;
    QWidget* previous = stops.last();
    for (QWidget* part : below) {
        // The stops of a part are collected before any of them is moved, because setTabOrder
        // rewrites the chain that tabStopsOf walks. With c as the content's last stop and parts
        // holding q and then p1, p2, the links made are c to q, q to p1 and p1 to p2.
        for (QWidget* stop : tabStopsOf(part)) {
            QWidget::setTabOrder(previous, stop);
            previous = stop;
        }
    }
}

// The faint capsule behind the tab buttons.
class CapsuleSurface : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath capsule;
        // A corner radius of half the height turns both ends into half circles at whatever height
        // the layout gives.
        capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        painter.fillPath(capsule, whiteAt(0.045));
    }
};

// `content` centred in the space it is given, at most `maximumWidth` wide with `margins` around it.
QWidget* centred(QWidget* content, int maximumWidth, const QMargins& margins, QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* frame = new QWidget(page);
    auto* frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(margins);
    frameLayout->addWidget(content);
    content->setParent(frame);
    // The margins lie inside the frame, so they are added to its limit: 540 with 36 on either side
    // allows a frame of 612 and leaves the content its full 540.
    frame->setMaximumWidth(maximumWidth + margins.left() + margins.right());
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The stretch of 100 against 1 on each side gives the frame nearly all the width until it
    // reaches its maximum; from there the two sides share the rest and keep it centred.
    row->addWidget(frame, 100);
    row->addStretch(1);
    rows->addLayout(row);
    rows->addStretch(1);
    return page;
}

} // namespace

// m_scheduler and m_titleDraft are set up from m_deps, so m_deps has to be initialised before
// them. The title draft uses the same scheduler as the live clock.
EntryDetailColumn::EntryDetailColumn(const LibraryDetailContext& context, EntryDetailDependencies dependencies,
                                     QWidget* parent)
    : QWidget(parent)
    , m_context(context)
    , m_deps(std::move(dependencies))
    , m_state(context.state)
    , m_meeting(context.meeting)
    , m_scheduler(m_deps.scheduler ? *m_deps.scheduler : Scheduler::eventLoop())
    , m_titleDraft(*context.store, m_scheduler, m_deps.titlePause)
{
    // Has to come before the pages: makeTabsPage asks parts() which tabs to build, and parts()
    // looks at m_chat.
    if (m_deps.slots.makeChat)
        m_chat = m_deps.slots.makeChat(*m_context.store, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(makeEmptyPage());
    m_pages->addWidget(makeEntryPage());
    column->addWidget(m_pages, 1);

    m_question = new QuestionBox(this);
    m_question->hide();
    column->addWidget(m_question);
    // An empty, hidden place under the question box. updateFooter puts the player in it once an
    // entry with audio is shown.
    m_playerHolder = new QWidget(this);
    m_playerLayout = new QVBoxLayout(m_playerHolder);
    m_playerLayout->setContentsMargins(0, 0, 0, 0);
    m_playerHolder->hide();
    column->addWidget(m_playerHolder);

    LibraryViewState* state = m_context.state;
    connect(state, &LibraryViewState::selectionChanged, this, &EntryDetailColumn::refresh);
    connect(state, &LibraryViewState::sectionChanged, this, &EntryDetailColumn::refresh);
    connect(state, &LibraryViewState::searchChanged, this, &EntryDetailColumn::refresh);
    connect(state, &LibraryViewState::tabChanged, this, &EntryDetailColumn::refresh);
    connect(state, &LibraryViewState::questionChanged, this, &EntryDetailColumn::updateQuestion);
    // Goes straight to the transcript, so a moving playback position does not work the whole
    // column out again.
    connect(state, &LibraryViewState::playbackPositionChanged, this,
            [this] { m_transcript->setPlaybackPosition(m_context.state->playbackPosition()); });
    connect(m_context.store, &LibraryStore::entriesChanged, this, &EntryDetailColumn::refresh);
    connect(m_context.store, &LibraryStore::indexWaitChanged, this, &EntryDetailColumn::refresh);
    if (m_meeting)
        connect(m_meeting, &ShellMeeting::changed, this, &EntryDetailColumn::refresh);
    // Of the settings, the dictation model alone matters here: it is one of the inputs of the
    // status card.
    if (m_deps.settings) {
        connect(m_deps.settings, &SettingsManager::changed, this, [this](const QString& property) {
            if (property == QLatin1String("selectedDictationModel"))
                refresh();
        });
    }

    connect(m_question, &QuestionBox::questionEdited, state, &LibraryViewState::setQuestion);
    connect(m_question, &QuestionBox::submitted, this, &EntryDetailColumn::submitQuestion);
    // The first drawing needs all the widgets made above, so it comes last.
    refresh();
}

EntryDetailColumn::~EntryDetailColumn()
{
    // Closing the draft may put the stored title back into the header, so it runs while the header
    // still exists.
    endTitleEditing();
    // The window's state goes before its children; the views other features made go before
    // this object's members, so that none of them reaches back into a part already gone.
    delete m_notes;
    delete m_chatView;
    delete m_player;
}

EntryDetailParts EntryDetailColumn::parts() const
{
    // Tells which features were supplied, not which views exist: a part counts before its view has
    // been made and after it has been dropped.
    return {bool(m_deps.slots.notes), bool(m_chat), bool(m_deps.slots.makePlayer)};
}

// ---- building

QWidget* EntryDetailColumn::makeEmptyPage()
{
    // Made without a parent; centred() places it inside its frame, which then owns it.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    m_emptyIcon = new QLabel(content);
    m_emptyIcon->setFixedSize(64, 64);
    column->addWidget(m_emptyIcon);
    m_emptyTitle = makeLabel(QString(), 28, QFont::Bold, Qt::white, content);
    m_emptyTitle->setWordWrap(true);
    column->addWidget(m_emptyTitle);
    m_emptyText = new ParagraphLabel(15, QFont::Normal, DarkAppearance::secondaryText(), 4, content);
    column->addWidget(m_emptyText);
    m_import = new MeetingActionButton(QStringLiteral("Import audio…"), QString(), false, content);
    column->addWidget(m_import, 0, Qt::AlignLeft);
    connect(m_import, &QAbstractButton::clicked, this, [this] {
        if (m_context.importAudio)
            m_context.importAudio();
    });
    m_emptyPage = centred(content, 540, QMargins(36, 36, 36, 36), this);
    return m_emptyPage;
}

QWidget* EntryDetailColumn::makeEntryPage()
{
    m_entryPage = new QWidget(this);
    auto* column = new QVBoxLayout(m_entryPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_header = new EntryHeader(m_entryPage);
    column->addWidget(m_header);
    m_body = new QStackedWidget(m_entryPage);
    column->addWidget(m_body, 1);

    m_card = new EntryStatusCard;
    m_cardPage = centred(m_card, EntryStatusCard::maximumWidth, QMargins(28, 28, 28, 28), m_body);
    // The three pages of m_body are the status card, the tabs and the waiting text. showEntry and
    // showWaiting choose among them.
    m_body->addWidget(m_cardPage);
    m_body->addWidget(makeTabsPage());
    m_body->addWidget(makeWaitingPage());

    LiveRecordingRow* live = m_header->liveRow();
    connect(live, &LiveRecordingRow::pauseToggled, this, [this] {
        if (m_meeting)
            m_meeting->togglePause();
    });
    connect(live, &LiveRecordingRow::stopPressed, this, [this] {
        QPointer<ShellMeeting> meeting = m_meeting;
        // Stopping waits for the next turn of the event loop, when the button has finished with
        // its click. The meeting can be gone by then, hence the guarded pointer, and the call is
        // dropped if this column goes first.
        QTimer::singleShot(0, this, [meeting] {
            if (meeting)
                meeting->stop(true, {});
        });
    });
    connect(live, &LiveRecordingRow::viewPressed, this, [this] {
        if (m_meeting)
            m_context.state->setSelection(m_meeting->recordingID());
    });
    QLineEdit* title = m_header->titleField();
    // textEdited reports typing but not text set by the program, so a title that refresh writes
    // into the field is not taken for the user's edit.
    connect(title, &QLineEdit::textEdited, this, &EntryDetailColumn::titleEdited);
    // Return and loss of focus both end the editing; a second call finds no draft and does
    // nothing.
    connect(title, &QLineEdit::editingFinished, this, &EntryDetailColumn::endTitleEditing);
    connect(m_header, &EntryHeader::exportPressed, this, &EntryDetailColumn::exportMarkdown);
    connect(m_header, &EntryHeader::copyPressed, this, &EntryDetailColumn::copyText);
    connect(m_card, &EntryStatusCard::actionTriggered, this, &EntryDetailColumn::cardAction);
    return m_entryPage;
}

QWidget* EntryDetailColumn::makeWaitingPage()
{
    m_waitingText = new ParagraphLabel(15, QFont::Normal, DarkAppearance::secondaryText(), 4);
    m_waitingText->setAlignment(Qt::AlignCenter);
    m_waitingPage = centred(m_waitingText, 420, QMargins(36, 36, 36, 36), m_body);
    return m_waitingPage;
}

QWidget* EntryDetailColumn::makeTabsPage()
{
    m_tabsPage = new QWidget(m_body);
    auto* row = new QHBoxLayout(m_tabsPage);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    auto* area = new QWidget(m_tabsPage);
    // 860 for the content plus the two side margins of 24 set below, 908 in all.
    area->setMaximumWidth(860 + 48);
    area->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    row->addWidget(area, 100);
    row->addStretch(1);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(24, 18, 24, 0);
    column->setSpacing(18);

    auto* tabRow = new QHBoxLayout;
    m_tabBar = new CapsuleSurface(area);
    setAccessibleRole(*m_tabBar, QAccessible::PageTabList);
    m_tabBar->setAccessibleName(QStringLiteral("Recording views"));
    auto* tabs = new QHBoxLayout(m_tabBar);
    tabs->setContentsMargins(3, 3, 3, 3);
    tabs->setSpacing(4);
    const EntryDetailParts parts = this->parts();
    // The buttons are made once, from the tabs of a meeting. updateTabs later shows or hides them
    // by name for the entry's own kind, so a tab missing from the meeting's list would never get a
    // button.
    for (const QString& name : detailTabs(LibraryEntry::Kind::meeting, parts)) {
        auto* button = new TabCapsuleButton(name, m_tabBar);
        tabs->addWidget(button);
        connect(button, &QAbstractButton::clicked, this, [this, name] {
            m_context.state->setTab(name);
            refresh(); // the same tab again shows it checked again
        });
        m_tabButtons.append(button);
    }
    // The tab bar is its parent and deletes it, so no pointer is kept.
    new ExclusiveChoiceKeys(QList<QAbstractButton*>(m_tabButtons.begin(), m_tabButtons.end()), m_tabBar);
    tabRow->addWidget(m_tabBar);
    tabRow->addStretch(1);
    column->addLayout(tabRow);

    m_processingRow = new QWidget(area);
    auto* processing = new QHBoxLayout(m_processingRow);
    processing->setContentsMargins(0, 0, 0, 0);
    processing->addWidget(new ActivityIndicator(m_processingRow));
    m_processingText = makeLabel(QString(), 12, QFont::Normal, DarkAppearance::secondaryText(), m_processingRow);
    processing->addWidget(m_processingText, 1);
    column->addWidget(m_processingRow);

    m_errorLine = makeLabel(QString(), 12, QFont::Normal, DarkAppearance::orange(), area);
    m_errorLine->setWordWrap(true);
    column->addWidget(m_errorLine);

    m_content = new QStackedWidget(area);
    column->addWidget(m_content, 1);

    m_transcriptPage = new QWidget(m_content);
    auto* transcript = new QVBoxLayout(m_transcriptPage);
    transcript->setContentsMargins(0, 0, 0, 12);
    transcript->setSpacing(12);
    m_transcript = new TranscriptView(m_transcriptPage);
    transcript->addWidget(m_transcript, 1);
    // The transcript does not know the player. The wish to play from a place goes into the view
    // state, which the player is also given when it is made.
    connect(m_transcript, &TranscriptView::playFromRequested, this,
            [this](double seconds) { m_context.state->setRequestedSeek(seconds); });

    // Shares the page with the transcript; updateTranscript shows one of the two, never both.
    m_placeholder = new QWidget(m_transcriptPage);
    auto* placeholder = new QVBoxLayout(m_placeholder);
    placeholder->setContentsMargins(0, 0, 0, 0);
    placeholder->setSpacing(17);
    placeholder->addStretch(1);
    m_placeholderIcon = new QLabel(m_placeholder);
    m_placeholderIcon->setFixedSize(30, 30);
    placeholder->addWidget(m_placeholderIcon, 0, Qt::AlignHCenter);
    m_placeholderTitle = makeLabel(QString(), 21, QFont::Medium, Qt::white, m_placeholder);
    m_placeholderTitle->setAlignment(Qt::AlignHCenter);
    placeholder->addWidget(m_placeholderTitle);
    m_placeholderBody = new ParagraphLabel(13, QFont::Normal, DarkAppearance::secondaryText(), 5, m_placeholder);
    m_placeholderBody->setAlignment(Qt::AlignHCenter);
    placeholder->addWidget(m_placeholderBody);
    placeholder->addStretch(1);
    transcript->addWidget(m_placeholder, 1);

    m_retry = new MeetingActionButton(QStringLiteral("Retry transcription"), QString(), false, m_transcriptPage);
    transcript->addWidget(m_retry, 0, Qt::AlignLeft);
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (m_entry)
            transcribe(m_entry->id);
    });
    m_content->addWidget(m_transcriptPage);

    // The notes and chat pages start empty. updateTabs fills each the first time it is shown for
    // an entry, and dropEntryViews empties them again.
    m_notesPage = new QWidget(m_content);
    m_notesLayout = new QVBoxLayout(m_notesPage);
    m_notesLayout->setContentsMargins(0, 0, 0, 0);
    m_content->addWidget(m_notesPage);
    m_chatPage = new QWidget(m_content);
    m_chatLayout = new QVBoxLayout(m_chatPage);
    m_chatLayout->setContentsMargins(0, 0, 0, 0);
    m_content->addWidget(m_chatPage);
    return m_tabsPage;
}

// ---- state

MeetingActivity EntryDetailColumn::meetingActivity() const
{
    return meetingActivityOf(m_meeting);
}

QString EntryDetailColumn::dictationModel() const
{
    // Without settings the catalogue's default model stands in, so the status card still has a
    // model to work with.
    return m_deps.settings ? m_deps.settings->selectedDictationModel() : DictationModelCatalog::defaultModelID();
}

bool EntryDetailColumn::showsStatusCard() const
{
    return m_pages->currentWidget() == m_entryPage && m_body->currentWidget() == m_cardPage;
}

EntryContent EntryDetailColumn::shownContent() const
{
    // The namespace has to be written out: inside the class the plain name finds this method, not
    // the free function that decides.
    return kestrelink::shownContent(m_context.state->tab(), parts());
}

QList<TabCapsuleButton*> EntryDetailColumn::shownTabs() const
{
    QList<TabCapsuleButton*> shown;
    // isHidden tells whether the widget itself was hidden. isVisible would also be false while the
    // window is not on screen, and the list would then come out empty.
    if (m_tabBar->isHidden())
        return shown;
    for (TabCapsuleButton* button : m_tabButtons) {
        if (!button->isHidden())
            shown.append(button);
    }
    return shown;
}

// ---- drawing

void EntryDetailColumn::refresh()
{
    // m_state and m_context.state start as the same object. The first is tested here because the
    // code below uses the second without asking.
    if (!m_state)
        return; // the window is going away
    const std::optional<QUuid>& selection = m_context.state->selection();
    // The watch's id tells which entry is on show. No watch and no selection compare equal, so a
    // refresh for an unchanged selection keeps the entry's views and the title being typed.
    if (selection != (m_watch ? std::optional<QUuid>(m_watch->id()) : std::nullopt)) {
        // What was typed belongs to the entry it was typed for.
        endTitleEditing();
        // The views belong to the old entry and cannot be handed another one, so they go here and
        // are made afresh when next needed.
        dropEntryViews();
        delete m_watch;
        m_watch = nullptr;
        m_entry.reset();
        // The whole entry comes in a later turn, read on a worker (or once library.json reads).
        if (selection) {
            m_watch = new LibraryEntryWatch(*m_context.store, *selection, this);
            connect(m_watch, &LibraryEntryWatch::changed, this, &EntryDetailColumn::refresh);
        }
    }
    // No selection means no watch, and that is treated like an entry that is gone: both lead to
    // the empty page.
    const LibraryEntryWatch::State state = m_watch ? m_watch->state() : LibraryEntryWatch::State::gone;
    m_entry = state == LibraryEntryWatch::State::ready ? m_watch->entry() : std::nullopt;
    // Placed before the early returns so that the live row is right on the waiting page too, and
    // after m_entry is set because the row depends on which entry is shown.
    updateLiveControls();
    // A selected entry that is still loading but has no summary in the store has nothing to show
    // yet, so it falls through to the empty page.
    const std::optional<LibraryEntrySummary> listed =
        state == LibraryEntryWatch::State::waiting ? m_context.store->summary(m_watch->id()) : std::nullopt;
    if (listed) {
        m_pages->setCurrentWidget(m_entryPage);
        showWaiting(*listed);
        return;
    }
    if (!m_entry) {
        m_pages->setCurrentWidget(m_emptyPage);
        updateEmptyPage();
        // No entry is shown, so there is no audio: the player's place is hidden, while the
        // question box follows its own rule.
        updateFooter(false);
        return;
    }
    m_pages->setCurrentWidget(m_entryPage);
    showEntry(*m_entry);
}

bool EntryDetailColumn::waitsForEntry() const
{
    return m_watch && m_watch->state() == LibraryEntryWatch::State::waiting;
}

void EntryDetailColumn::showWaiting(const LibraryEntrySummary& entry)
{
    // The row's summary, until the whole entry is read; while library.json is read again or
    // cannot be read, it says so, never that the library is empty.
    m_header->setTitleText(displayTitle(entry, m_deps.zone));
    // No entry is loaded that typing could belong to, and titleEdited would ignore it. updateTitle
    // opens the field again if the loaded entry allows it.
    m_header->titleField()->setEnabled(false);
    m_header->setSubtitle(subtitle(entry, m_deps.zone));
    m_header->setTextActionsShown(false);
    m_body->setCurrentWidget(m_waitingPage);
    // An ordinary load shows an empty text; the explanation appears only while the store waits for
    // its index.
    m_waitingText->setParagraph(m_context.store->waitsForIndex() ? LibraryStore::opensOnceReadableText : QString());
    updateFooter(false);
}

void EntryDetailColumn::showEntry(const LibraryEntry& entry)
{
    // Asked once and handed down, so the card, the transcript and the footer of one drawing agree
    // on whether there is audio.
    const bool hasAudio = m_context.store->hasAudio(entry);
    const MeetingActivity meeting = meetingActivity();
    updateTitle(entry, meeting);
    m_header->setSubtitle(subtitle(entry, m_deps.zone));
    m_header->setTextActionsShown(offersExportAndCopy(entry));
    const EntryDetailState state = detailState(entry, hasAudio);
    if (kestrelink::showsStatusCard(entry, state)) {
        m_body->setCurrentWidget(m_cardPage);
        updateCard(entry, state, meeting);
    } else {
        m_body->setCurrentWidget(m_tabsPage);
        updateTabs(entry, hasAudio, meeting);
    }
    updateFooter(hasAudio);
}

void EntryDetailColumn::updateEmptyPage()
{
    // The search, the section and whether importing is possible decide the words together, so the
    // import button is not offered without a callback behind it.
    const EmptyDetail empty = kestrelink::emptyDetail(m_context.state->search(), m_context.state->section(),
                                          bool(m_context.importAudio));
    m_emptyTitle->setText(empty.title);
    m_emptyText->setParagraph(empty.text);
    m_import->setVisible(empty.showsImportAudio);
    // The icon comes from an optional callback. Without one, or with an empty icon, the label is
    // hidden and leaves no blank square.
    const QIcon icon = m_context.brandIcon ? m_context.brandIcon() : QIcon();
    m_emptyIcon->setVisible(!icon.isNull());
    if (!icon.isNull())
        m_emptyIcon->setPixmap(icon.pixmap(QSize(64, 64), devicePixelRatioF()));
}

void EntryDetailColumn::updateTitle(const LibraryEntry& entry, const MeetingActivity& meeting)
{
    const bool editable = isTitleEditable(entry, meeting);
    if (!editable)
        endTitleEditing(); // disabled while the coordinator works on the entry: typed so far is kept
    // The draft is asked, not the entry, because refresh also runs while the user is typing. The
    // draft has been closed by now if the field may not be edited.
    m_header->setTitleText(m_titleDraft.shownText(entry, m_deps.zone));
    m_header->titleField()->setEnabled(editable);
}

void EntryDetailColumn::updateCard(const LibraryEntry& entry, EntryDetailState state, const MeetingActivity& meeting)
{
    StatusCardInputs inputs;
    inputs.meeting = meeting;
    inputs.progress = m_meeting ? m_meeting->progress() : QString();
    inputs.dictationModel = dictationModel();
    inputs.canChangeModel = bool(m_context.changeModel);
    // The card is worked out anew from the entry and these inputs on each refresh, so progress and
    // a changed model reach it without a path of their own.
    m_card->setCard(kestrelink::statusCard(entry, state, inputs));
}

void EntryDetailColumn::updateTabs(const LibraryEntry& entry, bool hasAudio, const MeetingActivity& meeting)
{
    const EntryDetailParts parts = this->parts();
    const QStringList tabs = detailTabs(entry.kind, parts);
    const EntryContent content = kestrelink::shownContent(m_context.state->tab(), parts);
    for (TabCapsuleButton* button : std::as_const(m_tabButtons)) {
        button->setVisible(tabs.contains(button->text()));
        // Compared with the content really chosen, not with the state's tab, so the checked button
        // and the page below it agree even if the two differ.
        button->setChecked(button->text() == tabName(content));
    }
    m_tabBar->setVisible(!tabs.isEmpty());

    m_processingRow->setVisible(showsProcessingRow(entry, meeting));
    m_processingText->setText(m_meeting ? m_meeting->progress() : QString());
    const std::optional<QString> error = kestrelink::errorLine(entry);
    // The line is hidden when there is no error, so it takes no space in the column.
    m_errorLine->setVisible(error.has_value());
    m_errorLine->setText(error.value_or(QString()));

    switch (content) {
    case EntryContent::transcript:
        m_content->setCurrentWidget(m_transcriptPage);
        updateTranscript(entry, hasAudio, meeting);
        break;
    case EntryContent::notes:
        // Made on first showing and kept while the entry stays selected, so later refreshes do not
        // disturb what the user is doing in it. If the factory returns nothing, the page stays
        // empty and the next refresh tries again.
        if (!m_notes) {
            EntryNotesContext context;
            context.entry = entry;
            context.store = m_context.store;
            context.meeting = m_meeting;
            // The id is copied into the callback: `entry` refers to m_entry, which the next
            // refresh replaces, while the notes view lives on.
            context.askAboutMeeting = [this, id = entry.id](const QString& instruction) { askAboutMeeting(id, instruction); };
            m_notes = m_deps.slots.notes.makeWorkspace(context);
            if (m_notes) {
                m_notesLayout->addWidget(m_notes);
                // The view was made after the box and the player's holder, so their stops have to
                // be moved behind it.
                placeAfterInFocusOrder(m_notes, {m_question, m_playerHolder});
            }
        }
        m_content->setCurrentWidget(m_notesPage);
        break;
    case EntryContent::chat:
        // The same arrangement as for the notes: one view for each selection, made when the tab is
        // first shown. It can change the selection or the tab through the callbacks, and so may
        // set off its own removal.
        if (!m_chatView) {
            EntryChatContext context;
            context.entryID = entry.id;
            context.state = m_context.state;
            context.openMeeting = [this](const QUuid& id) { m_context.state->setSelection(id); };
            context.reviewNotes = [this] { m_context.state->setTab(EntryTab::notes); };
            context.surface = mainAreaColor();
            m_chatView = m_chat.makeView(context);
            if (m_chatView) {
                m_chatLayout->addWidget(m_chatView);
                placeAfterInFocusOrder(m_chatView, {m_question, m_playerHolder});
            }
        }
        m_content->setCurrentWidget(m_chatPage);
        break;
    }
}

void EntryDetailColumn::updateTranscript(const LibraryEntry& entry, bool hasAudio, const MeetingActivity& meeting)
{
    const bool hasTranscript = !entry.transcript.isEmpty();
    m_transcript->setVisible(hasTranscript);
    m_placeholder->setVisible(!hasTranscript);
    if (hasTranscript) {
        m_transcript->setTranscript(entry.transcript, entry.id);
        m_transcript->setPlaybackEnabled(hasAudio);
        // Set here as well as by the signal, so a transcript that has just been shown marks the
        // current place without waiting for the next change.
        m_transcript->setPlaybackPosition(m_context.state->playbackPosition());
    } else {
        const TranscriptPlaceholder placeholder = kestrelink::transcriptPlaceholder(entry, hasAudio);
        // Refresh runs often, so the icon is drawn again only when its symbol has changed.
        if (m_placeholderSymbol != placeholder.symbol) {
            m_placeholderSymbol = placeholder.symbol;
            m_placeholderIcon->setPixmap(
                SymbolIcon::pixmap(placeholder.symbol, 30, DarkAppearance::secondaryText(), devicePixelRatioF()));
        }
        m_placeholderTitle->setText(placeholder.title);
        m_placeholderBody->setParagraph(placeholder.body);
    }
    // Independent of the choice above: the button can stand under a transcript as well as under
    // the placeholder, and it can be visible but disabled.
    const TranscriptRetry retry = transcriptRetry(entry, hasAudio, meeting);
    m_retry->setVisible(retry.shown);
    m_retry->setEnabled(retry.enabled);
}

void EntryDetailColumn::updateFooter(bool hasAudio)
{
    updateQuestion();
    const EntryDetailParts parts = this->parts();
    bool shows = false;
    // A player that exists is only shown or hidden, never rebuilt, so a refresh does not interrupt
    // it. The second branch makes one when audio is there and no recording is running into the
    // entry.
    if (m_entry && m_player) {
        shows = m_entry->status != Status::recording && hasAudio;
    } else if (m_entry && parts.player && m_entry->status != Status::recording && hasAudio) {
        // The folder is looked for only when there is audio in it, so none is made for nothing.
        const auto folder = m_context.store->folder(m_entry->id);
        // Has the last word, now that it is known whether the folder was found. A missing folder
        // must give false here, as the folder is used without a further check below.
        shows = showsPlayer(m_entry, hasAudio, folder.has_value(), parts);
        if (shows) {
            EntryPlayerContext context;
            context.entry = *m_entry;
            context.store = m_context.store;
            // The entry stores bare file names; each is joined to the entry's folder, in the
            // stored order. With the folder /lib/a, the name mic.wav becomes /lib/a/mic.wav.
            for (const QString& name : std::as_const(m_entry->audioFiles))
                context.sources.append(QDir(*folder).filePath(name));
            context.state = m_context.state;
            m_player = m_deps.slots.makePlayer(context);
            if (m_player)
                m_playerLayout->addWidget(m_player);
        }
    }
    // The pointer is tested as well, since the factory may return nothing; an empty holder would
    // otherwise stay on show.
    m_playerHolder->setVisible(shows && m_player);
}

void EntryDetailColumn::updateQuestion()
{
    // The question text lives in the view state. What is typed goes there and comes back through
    // questionChanged, so a text set by askAboutMeeting reaches the box by the same path.
    const LibraryViewState& state = *m_context.state;
    m_question->setVisible(showsQuestionBox(state.section(), state.tab(), m_entry, parts()));
    m_question->setPlaceholder(questionPlaceholder(state.section()));
    m_question->setQuestion(state.question());
}

void EntryDetailColumn::dropEntryViews()
{
    // A view may be what asked for the change: it goes once its own event is over.
    for (QPointer<QWidget>* view : {&m_notes, &m_chatView, &m_player}) {
        // Hidden at once, so the old entry's view is not seen beside its successor before the
        // event loop deletes it. The pointer is cleared right after, which lets the next drawing
        // make a new view.
        if (*view) {
            (*view)->hide();
            (*view)->deleteLater();
        }
        *view = nullptr;
    }
    // The note reports a failed attempt to open the sound settings for the entry that is being
    // left.
    m_card->setSettingsNote(std::nullopt);
}

// ---- live recording

void EntryDetailColumn::updateLiveControls()
{
    const std::optional<QUuid> recording = m_meeting ? m_meeting->recordingID() : std::nullopt;
    // With no recording the row is emptied and the pending tick cancelled, which ends the
    // counting.
    if (!recording) {
        m_header->liveRow()->setControls(std::nullopt);
        m_liveTick.reset();
        return;
    }
    // While no entry is loaded, a null id takes the place of the shown entry's id.
    m_header->liveRow()->setControls(liveControls(recording, m_meeting->isPaused(), m_meeting->isStopping(),
                                                  m_meeting->elapsedSeconds(), m_entry ? m_entry->id : QUuid()));
    // Counted while it can be seen; showing the column again draws it at once.
    if (!m_liveTick && isVisible())
        scheduleLiveTick();
}

void EntryDetailColumn::scheduleLiveTick()
{
    m_liveTick = m_scheduler.callAfter(m_deps.liveInterval, [this] {
        // The call running now is kept until the next one has run: it must outlive its own run.
        m_finishedLiveTick = std::move(m_liveTick);
        // m_liveTick was emptied by the move, so this call may schedule the next tick. It does so
        // only while something is being recorded and the column is visible; otherwise the chain
        // ends by itself.
        updateLiveControls();
    });
}

// ---- actions

void EntryDetailColumn::titleEdited(const QString& text)
{
    // Without a loaded entry there is no id to keep the text under.
    if (!m_entry)
        return;
    if (m_titleDraft.edit(m_entry->id, text) == EntryTitleDraft::Outcome::dropped) {
        // The store took nothing: the field shows what it holds.
        if (const auto stored = m_context.store->summary(m_entry->id))
            m_header->setTitleText(displayTitle(*stored, m_deps.zone));
    }
}

void EntryDetailColumn::endTitleEditing()
{
    // Does nothing when no title is being edited, so refresh, hiding and the destructor can all
    // call it without checking first.
    if (!m_titleDraft.editingID())
        return;
    // Copied before end(), after which the draft may no longer hold it.
    const QUuid id = *m_titleDraft.editingID();
    m_titleDraft.end();
    // The field is touched only if it still shows the edited entry. The title is taken from the
    // store's summary, because m_entry may date from before the edit was written.
    if (m_entry && m_entry->id == id) {
        if (const auto stored = m_context.store->summary(id))
            m_header->setTitleText(displayTitle(*stored, m_deps.zone));
    }
}

void EntryDetailColumn::cardAction(StatusCardButton::Action action)
{
    // A click can arrive after the entry is gone; nothing is done then.
    if (!m_entry)
        return;
    using Action = StatusCardButton::Action;
    switch (action) {
    case Action::openSoundSettings: {
        // On failure the card shows the reason; on success a note left by an earlier attempt is
        // cleared.
        const auto opened = m_deps.settingsLauncher.open(platform::DesktopSettingsPage::systemAudio);
        m_card->setSettingsNote(opened ? std::nullopt : std::optional<QString>(opened.error()));
        break;
    }
    case Action::useMicrophoneOnly:
        // System audio is switched off before the recording controls are shown, so they open with
        // the choice already made.
        m_context.state->setSystemAudio(false);
        m_context.state->setShowRecord(true);
        break;
    case Action::recordAgain:
        // A dictation is started through its own callback, if there is one; other kinds go through
        // the recording controls.
        if (m_entry->kind == LibraryEntry::Kind::dictation) {
            if (m_context.startDictation)
                m_context.startDictation();
        } else {
            m_context.state->setShowRecord(true);
        }
        break;
    case Action::transcribe:
        transcribe(m_entry->id);
        break;
    case Action::changeModel:
        if (m_context.changeModel)
            m_context.changeModel();
        break;
    }
}

void EntryDetailColumn::transcribe(const QUuid& id)
{
    // Started on its own turn and not waited for: the coordinator publishes its progress and
    // writes the outcome into the entry.
    QPointer<ShellMeeting> meeting = m_meeting;
    // The lambda keeps its own copy of the id. Callers pass the one inside m_entry, which a
    // refresh may have replaced by the time this runs.
    QTimer::singleShot(0, this, [meeting, id] {
        if (meeting)
            meeting->transcribe(id);
    });
}

void EntryDetailColumn::sendQuestion(const QString& question, const QUuid& entryID)
{
    if (!m_chat)
        return;
    // The box is emptied only after a successful send. If sending fails, the question stays there
    // to be tried again and the reason is reported.
    if (const auto sent = m_chat.send(question, entryID); sent)
        m_context.state->setQuestion(QString());
    else if (m_context.reportError)
        m_context.reportError(sent.error());
}

void EntryDetailColumn::submitQuestion()
{
    const std::optional<QUuid>& selection = m_context.state->selection();
    // A summary in the store is enough, so a question can be sent while the whole entry is still
    // loading.
    if (!selection || !m_context.store->summary(*selection))
        return;
    // `selection` refers into the view state, and changing the tab sets off signals, so the id is
    // copied first.
    const QUuid id = *selection;
    m_context.state->setTab(EntryTab::chat);
    sendQuestion(m_context.state->question(), id);
}

void EntryDetailColumn::askAboutMeeting(const QUuid& entryID, const QString& instruction)
{
    // Put into the box before sending, so that the instruction is still there if sending fails; a
    // successful send clears it again.
    m_context.state->setQuestion(instruction);
    m_context.state->setTab(EntryTab::chat);
    sendQuestion(instruction, entryID);
}

void EntryDetailColumn::exportMarkdown()
{
    if (!m_entry)
        return;
    // A copy, because the dialog runs its own event loop, in which a refresh can replace or clear
    // m_entry. The entry that was on show when the button was pressed is the one written.
    const LibraryEntry entry = *m_entry;
    // The folder of the last export is tried first, then the documents folder, then home. Each is
    // passed over if it is empty or no longer exists.
    QString folder = m_lastExportFolder;
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();

    // The window may go away while the dialog runs: both are watched.
    QPointer<EntryDetailColumn> self(this);
    QPointer<QFileDialog> dialog = new QFileDialog(window(), QStringLiteral("Export Markdown"));
    DarkAppearance::apply(dialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("Markdown (*.md)"));
    dialog->setDefaultSuffix(QStringLiteral("md"));
    dialog->setDirectory(folder);
    dialog->selectFile(suggestedExportName(entry, m_deps.zone));
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // The dialog belongs to the window and may have been destroyed with it, which leaves the
    // guarded pointer null. The list is read before the dialog is deleted.
    const QStringList chosen = dialog ? dialog->selectedFiles() : QStringList();
    delete dialog;
    // `self` has to be tested before any member is used, since this object may have gone while the
    // dialog was open.
    if (!accepted || !self || chosen.isEmpty() || chosen.first().isEmpty())
        return;
    const QString path = chosen.first();
    m_lastExportFolder = QFileInfo(path).absolutePath();
    if (const auto written = writeMarkdownExport(entry, path, m_deps.zone); !written && m_context.reportError)
        m_context.reportError(written.error());
}

void EntryDetailColumn::copyText()
{
    if (!m_entry || !m_deps.clipboard)
        return;
    platform::Clipboard& clipboard = *m_deps.clipboard;
    using Item = platform::Clipboard::Item;
    // Checked before the clipboard is cleared, since clearing would already lose what the user had
    // there.
    if (shownContent() == EntryContent::notes && m_entry->notes.trimmed().isEmpty()) {
        // No notes yet: nothing is copied, and what the user had on the clipboard stays.
        m_header->showNothingToCopy();
        return;
    }
    clipboard.clear();
    if (shownContent() == EntryContent::notes && m_deps.slots.notes.render) {
        if (const std::unique_ptr<QTextDocument> notes = m_deps.slots.notes.render(m_entry->notes)) {
            // The HTML would otherwise carry the text colours of this dark window into the
            // document it is pasted into.
            removeTextColours(*notes);
            // Rich text as Linux programs paste it: HTML, beside the text as rendered.
            clipboard.writeItems({Item{{QStringLiteral("text/plain"), notes->toPlainText().toUtf8()},
                                       {QStringLiteral("text/html"), notes->toHtml().toUtf8()}}});
            m_header->showCopied();
            return;
        }
    }
    // The plain transcript is what every tab without its own form copies, the chat included.
    clipboard.writeItems({Item{{QStringLiteral("text/plain"), m_entry->transcript.toUtf8()}}});
    m_header->showCopied();
}

// ---- window

void EntryDetailColumn::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Brings back the live clock that hideEvent stopped: updateLiveControls schedules a tick only
    // while the column is visible, which Qt has already made it by now.
    refresh();
}

void EntryDetailColumn::hideEvent(QHideEvent* event)
{
    // The window closing, or the settings taking its place: typed titles are written now.
    endTitleEditing();
    // Cancels the pending tick, so a hidden column does not keep waking up to draw a clock nobody
    // sees.
    m_liveTick.reset();
    QWidget::hideEvent(event);
}

} // namespace kestrelink
