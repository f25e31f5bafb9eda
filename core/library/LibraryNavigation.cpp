/*
 * Keeps what the library window is asked to show; each setter returns early on an equal value, and
 * otherwise stores first and signals second, so that a directly connected slot reads the new
 * state.
 */
#include "core/library/LibraryNavigation.h"

#include "core/library/LibraryStore.h"

namespace kestrelink {

LibraryNavigation::LibraryNavigation(QObject* parent) : QObject(parent) {}

void LibraryNavigation::setRequestedDictationID(const std::optional<QUuid>& id)
{
    if (m_requestedDictationID == id)
        return;
    m_requestedDictationID = id;
    Q_EMIT requestedDictationIDChanged();
}

void LibraryNavigation::setShowingSettings(bool showing)
{
    if (m_showingSettings == showing)
        return;
    m_showingSettings = showing;
    Q_EMIT showingSettingsChanged();
}

void LibraryNavigation::setSettingsPane(SettingsPane pane)
{
    if (m_settingsPane == pane)
        return;
    m_settingsPane = pane;
    Q_EMIT settingsPaneChanged();
}

std::optional<LibraryNavigation::RecordingRequest>
LibraryNavigation::takeUpRequestedRecording(const LibraryStore& store)
{
    if (!m_requestedDictationID)
        return std::nullopt;
    // Copied, because clearing the request below empties the optional it comes from.
    const QUuid id = *m_requestedDictationID;
    setShowingSettings(false);
    const auto entry = store.summary(id);
    const bool meeting = entry && entry->kind == LibraryEntry::Kind::meeting;
    RecordingRequest request{meeting ? QStringLiteral("Meetings") : QStringLiteral("Dictations"), id};
    // The request is cleared before returning, so a second call yields nothing until an id is set
    // again.
    setRequestedDictationID(std::nullopt);
    return request;
}

} // namespace kestrelink
