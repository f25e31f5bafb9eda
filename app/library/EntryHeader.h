#pragma once

#include "core/library/EntryDetailRules.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QLineEdit;

namespace kestrelink {

class MeetingActionButton;
class SymbolButton;

// The running recording's controls above every entry while a meeting records: its mark, the
// time, the state, Pause or Resume, Stop, and View when another entry is shown.
class LiveRecordingRow : public QWidget {
    Q_OBJECT
public:
    explicit LiveRecordingRow(QWidget* parent = nullptr);
    // Hidden without controls.
    void setControls(const std::optional<LiveControls>& controls);

    QLabel* timeLabel() const { return m_time; }
    QLabel* stateLabel() const { return m_state; }
    MeetingActionButton* pauseButton() const { return m_pause; }
    MeetingActionButton* stopButton() const { return m_stop; }
    MeetingActionButton* viewButton() const { return m_view; }

Q_SIGNALS:
    void pauseToggled();
    void stopPressed();
    void viewPressed();

private:
    QLabel* m_mark;
    QLabel* m_time;
    QLabel* m_state;
    MeetingActionButton* m_pause;
    MeetingActionButton* m_stop;
    MeetingActionButton* m_view;
    std::optional<bool> m_markPaused;
};

// The head of an entry's detail: the live controls, the title field and the subtitle line
// with "Export Markdown" and "Copy text".
class EntryHeader : public QWidget {
    Q_OBJECT
public:
    explicit EntryHeader(QWidget* parent = nullptr);

    LiveRecordingRow* liveRow() const { return m_live; }
    QLineEdit* titleField() const { return m_title; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    SymbolButton* exportButton() const { return m_export; }
    SymbolButton* copyButton() const { return m_copy; }

    // Shows `text` unless the field holds it already, so the cursor stays where it is.
    void setTitleText(const QString& text);
    void setSubtitle(const QString& subtitle);
    void setTextActionsShown(bool shown);
    // After "Copy text": the button shows a check mark and "Copied" beside it for a moment.
    void showCopied();
    // After "Copy text" with nothing to copy: "Nothing to copy" beside the button for a moment.
    void showNothingToCopy();
    bool showsCopied() const { return m_copiedTimer->isActive() && !m_nothingToCopy; }
    QLabel* copiedLabel() const { return m_copied; }
    static constexpr std::chrono::milliseconds copiedDisplay{1500};

Q_SIGNALS:
    void exportPressed();
    void copyPressed();

private:
    LiveRecordingRow* m_live;
    QLineEdit* m_title;
    QLabel* m_subtitle;
    SymbolButton* m_export;
    SymbolButton* m_copy;
    QLabel* m_copied;
    bool m_nothingToCopy = false;
    QTimer* m_copiedTimer;
};

} // namespace kestrelink
