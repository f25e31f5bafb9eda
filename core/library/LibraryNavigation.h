#pragma once

#include "core/settings/SettingsPane.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrelink {

class LibraryStore;

// Where the rest of the application asks the library window to be: at a recording, or in
// the settings at a page. The application owns one for the whole run; the window reads it.
class LibraryNavigation : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showingSettings READ showingSettings WRITE setShowingSettings NOTIFY showingSettingsChanged)

public:
    // A requested recording as the window takes it up: the section to show ("Meetings" or
    // "Dictations") and the entry to select on its "Transcript" tab, with the search cleared.
    struct RecordingRequest {
        QString section;
        QUuid entryID;
    };

    explicit LibraryNavigation(QObject* parent = nullptr);

    const std::optional<QUuid>& requestedDictationID() const { return m_requestedDictationID; }
    void setRequestedDictationID(const std::optional<QUuid>& id);
    bool showingSettings() const { return m_showingSettings; }
    void setShowingSettings(bool showing);
    SettingsPane settingsPane() const { return m_settingsPane; }
    void setSettingsPane(SettingsPane pane);

    // Takes up a pending request: leaves the settings, clears the request and says where to
    // go. An id that no longer names an entry still leads to "Dictations".
    std::optional<RecordingRequest> takeUpRequestedRecording(const LibraryStore& store);

Q_SIGNALS:
    void requestedDictationIDChanged();
    void showingSettingsChanged();
    void settingsPaneChanged();

private:
    std::optional<QUuid> m_requestedDictationID;
    bool m_showingSettings = false;
    SettingsPane m_settingsPane = SettingsPane::general;
};

} // namespace kestrelink
