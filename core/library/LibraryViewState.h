#pragma once

#include "core/library/LibrarySection.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrelink {

// What the library window shows and what the user has typed into it, shared by the window's
// parts: the list, the detail, the record popover. Starts as every new window does.
class LibraryViewState : public QObject {
    Q_OBJECT
public:
    explicit LibraryViewState(QObject* parent = nullptr) : QObject(parent) {}

    // "Meetings", "Dictations" or "Quick Actions".
    const QString& section() const { return m_section; }
    void setSection(const QString& section);
    // The selected entry's id. An id the store does not know shows as no entry.
    const std::optional<QUuid>& selection() const { return m_selection; }
    void setSelection(const std::optional<QUuid>& selection);
    const QString& search() const { return m_search; }
    void setSearch(const QString& search);
    // The record-a-meeting popover is open.
    bool showRecord() const { return m_showRecord; }
    void setShowRecord(bool show);
    // The popover's choice: record other applications' audio along with the microphone.
    bool systemAudio() const { return m_systemAudio; }
    void setSystemAudio(bool systemAudio);
    // "Notes", "Transcript" or "Chat".
    const QString& tab() const { return m_tab; }
    void setTab(const QString& tab);
    // A position the audio player is asked to jump to, and where it is, in seconds.
    const std::optional<double>& requestedSeek() const { return m_requestedSeek; }
    void setRequestedSeek(const std::optional<double>& seconds);
    double playbackPosition() const { return m_playbackPosition; }
    void setPlaybackPosition(double seconds);
    // The text of the question box.
    const QString& question() const { return m_question; }
    void setQuestion(const QString& question);

Q_SIGNALS:
    void sectionChanged();
    void selectionChanged();
    void searchChanged();
    void showRecordChanged();
    void systemAudioChanged();
    void tabChanged();
    void requestedSeekChanged();
    void playbackPositionChanged();
    void questionChanged();

private:
    QString m_section = LibrarySection::meetings;
    std::optional<QUuid> m_selection;
    QString m_search;
    bool m_showRecord = false;
    bool m_systemAudio = true;
    QString m_tab = EntryTab::notes;
    std::optional<double> m_requestedSeek;
    double m_playbackPosition = 0;
    QString m_question;
};

} // namespace kestrelink
