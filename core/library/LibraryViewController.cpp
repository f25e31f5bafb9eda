/*
 * Keeps the shared view state, the entry list and the navigation in step. Changes made to the view
 * state come back as signals: section and search are passed on to the list, and a new selection
 * resets the detail. When the listed entries change in turn, the selection is checked again. Moves
 * that touch several values run as one group, so that this check sees only their end result.
 */
#include "core/library/LibraryViewController.h"

#include "core/library/EntryListModel.h"
#include "core/library/LibraryNavigation.h"
#include "core/library/LibraryStore.h"
#include "core/library/LibraryViewState.h"

namespace kestrelink {

LibraryViewController::LibraryViewController(LibraryViewState& state, EntryListModel& list,
                                             const LibraryStore& store, LibraryNavigation& navigation,
                                             QObject* parent)
    : QObject(parent), m_state(state), m_list(list), m_store(store), m_navigation(navigation)
{
    // The state's setters signal only on a change, so the values it already holds are handed over
    // once here.
    m_list.setSection(m_state.section());
    m_list.setSearch(m_state.search());
    m_list.setSelection(m_state.selection());
    connect(&m_state, &LibraryViewState::sectionChanged, this, [this] { m_list.setSection(m_state.section()); });
    connect(&m_state, &LibraryViewState::searchChanged, this, [this] { m_list.setSearch(m_state.search()); });
    connect(&m_state, &LibraryViewState::selectionChanged, this, &LibraryViewController::selectionChanged);
    connect(&m_list, &EntryListModel::listedEntriesChanged, this, [this] {
        // During a group the list may pass through states that do not fit the selection yet, so
        // the change is only noted and changeTogether acts on it afterwards.
        if (m_changing)
            m_listingChangedMeanwhile = true;
        else
            ensureSelection();
    });
    connect(&m_navigation, &LibraryNavigation::requestedDictationIDChanged, this,
            &LibraryViewController::openRequestedEntry);
}

void LibraryViewController::appear()
{
    ensureSelection();
    openRequestedEntry();
}

void LibraryViewController::chooseSection(const QString& section)
{
    m_state.setSection(section);
    // Needed even when the section was already the chosen one, as setSection then sends no signal.
    ensureSelection();
}

void LibraryViewController::selectEntry(const QUuid& id)
{
    // The selection goes first: switching the section can change the listing and run
    // ensureSelection, which would otherwise judge the previous selection and might replace it.
    m_state.setSelection(id);
    if (m_state.section() == LibrarySection::quickActions) {
        if (const auto entry = m_list.entry(id))
            m_state.setSection(LibrarySection::forKind(entry->kind));
    }
}

void LibraryViewController::ensureSelection()
{
    // Quick actions leave the selection as it is, whether it is listed or not.
    if (m_state.section() == LibrarySection::quickActions)
        return;
    const std::optional<QUuid>& selection = m_state.selection();
    if (selection && m_list.isListed(*selection))
        return;
    m_state.setSelection(m_list.firstListedID());
}

void LibraryViewController::selectionChanged()
{
    // Runs inside setSelection, so a seek meant for another entry must be set after selecting that
    // entry, or it is cleared here. Selecting the same entry again does not get here and keeps tab
    // and question.
    const std::optional<QUuid>& selection = m_state.selection();
    m_list.setSelection(selection);
    // The list holds every entry of the store, found by id at once.
    const std::optional<LibraryEntrySummary> entry = selection ? m_list.entry(*selection) : std::nullopt;
    // A meeting with only proposed notes opens on the notes tab; a dictation opens on the
    // transcript.
    const bool hasNotes = entry && entry->kind == LibraryEntry::Kind::meeting && (entry->hasNotes || entry->hasProposedNotes);
    m_state.setTab(hasNotes ? EntryTab::notes : EntryTab::transcript);
    // The question, a pending seek and the player position belong to the previous entry.
    m_state.setQuestion(QString());
    m_state.setRequestedSeek(std::nullopt);
    m_state.setPlaybackPosition(0);
}

void LibraryViewController::changeTogether(const std::function<void()>& change)
{
    m_changing = true;
    m_listingChangedMeanwhile = false;
    change();
    m_changing = false;
    // The flag is cleared as it is read, so three listing changes in one group still lead to a
    // single check.
    if (std::exchange(m_listingChangedMeanwhile, false))
        ensureSelection();
}

void LibraryViewController::openRequestedEntry()
{
    // A group started inside another would reset both flags while the outer one still needs them.
    if (m_changing)
        return;
    const auto request = m_navigation.takeUpRequestedRecording(m_store);
    if (!request)
        return;
    changeTogether([&] {
        m_state.setSection(request->section);
        m_state.setSearch(QString());
        // The tab is set before the selection: a new selection then picks the tab for its
        // entry, the same one selected again keeps the transcript.
        m_state.setTab(EntryTab::transcript);
        m_state.setSelection(request->entryID);
    });
}

void LibraryViewController::meetingRecordingChanged(const std::optional<QUuid>& recordingID)
{
    // A repeated report of the same recording must not pull the user back to it after they moved
    // elsewhere.
    if (m_recordingID == recordingID)
        return;
    m_recordingID = recordingID;
    // The end of a recording is remembered but leaves the window where it is.
    if (!recordingID)
        return;
    changeTogether([&] {
        m_state.setSelection(*recordingID);
        m_state.setSection(LibrarySection::meetings);
        m_navigation.setShowingSettings(false);
    });
}

void LibraryViewController::showSettingsPage(SettingsPane pane)
{
    m_navigation.setSettingsPane(pane);
    m_navigation.setShowingSettings(true);
}

} // namespace kestrelink
