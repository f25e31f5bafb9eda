/*
 * Gives each value of the view state a setter that stores and signals only a real change. They
 * share one helper, so listeners can set values back and forth without endless rounds of signals.
 */
#include "core/library/LibraryViewState.h"

namespace kestrelink {

namespace {

template <typename T, typename Signal>
void assign(LibraryViewState* state, T& field, const T& value, Signal signal)
{
    if (field == value)
        return;
    // Stored before the signal, because listeners read the new value through the getter.
    field = value;
    Q_EMIT(state->*signal)();
}

} // namespace

void LibraryViewState::setSection(const QString& section) { assign(this, m_section, section, &LibraryViewState::sectionChanged); }
void LibraryViewState::setSelection(const std::optional<QUuid>& selection) { assign(this, m_selection, selection, &LibraryViewState::selectionChanged); }
void LibraryViewState::setSearch(const QString& search) { assign(this, m_search, search, &LibraryViewState::searchChanged); }
void LibraryViewState::setShowRecord(bool show) { assign(this, m_showRecord, show, &LibraryViewState::showRecordChanged); }
void LibraryViewState::setSystemAudio(bool systemAudio) { assign(this, m_systemAudio, systemAudio, &LibraryViewState::systemAudioChanged); }
void LibraryViewState::setTab(const QString& tab) { assign(this, m_tab, tab, &LibraryViewState::tabChanged); }
// Asking for the same position twice, say 12.5, signals once unless the request was cleared or
// changed in between.
void LibraryViewState::setRequestedSeek(const std::optional<double>& seconds) { assign(this, m_requestedSeek, seconds, &LibraryViewState::requestedSeekChanged); }
void LibraryViewState::setPlaybackPosition(double seconds) { assign(this, m_playbackPosition, seconds, &LibraryViewState::playbackPositionChanged); }
void LibraryViewState::setQuestion(const QString& question) { assign(this, m_question, question, &LibraryViewState::questionChanged); }

} // namespace kestrelink
