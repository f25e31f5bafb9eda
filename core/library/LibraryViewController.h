#pragma once

#include "core/settings/SettingsPane.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>

namespace kestrelink {

class EntryListModel;
class LibraryNavigation;
class LibraryStore;
class LibraryViewState;

// The library window's rules that need no screen: it keeps the selection on a listed entry,
// resets the detail when the selection changes, feeds the section and the search to the list,
// and moves the window to a requested entry or to a meeting that started recording.
class LibraryViewController : public QObject {
    Q_OBJECT
public:
    LibraryViewController(LibraryViewState& state, EntryListModel& list, const LibraryStore& store,
                          LibraryNavigation& navigation, QObject* parent = nullptr);

    // The window came on screen.
    void appear();
    // A segment of the Meetings/Dictations switch was pressed.
    void chooseSection(const QString& section);
    // A row was pressed. From the quick-action list it goes back to the entry's own section.
    void selectEntry(const QUuid& id);
    // Keeps `selection` on a listed entry: the newest one when it is not listed.
    void ensureSelection();
    // Takes up a recording that the rest of the application asked the window to show.
    void openRequestedEntry();
    // The meeting coordinator's recording changed: a new recording is shown at once.
    void meetingRecordingChanged(const std::optional<QUuid>& recordingID);
    // Shows the settings at `pane` (the voice-progress card's action).
    void showSettingsPage(SettingsPane pane);

private:
    void selectionChanged();
    // Makes several changes as one: the selection rule runs once after them, when they
    // changed the listed entries, as it would after any single change.
    void changeTogether(const std::function<void()>& change);

    LibraryViewState& m_state;
    EntryListModel& m_list;
    const LibraryStore& m_store;
    LibraryNavigation& m_navigation;
    std::optional<QUuid> m_recordingID;
    bool m_changing = false;
    bool m_listingChangedMeanwhile = false;
};

} // namespace kestrelink
