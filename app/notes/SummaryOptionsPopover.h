#pragma once

#include "core/notes/NotePrompts.h"

#include <QWidget>

#include <map>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kestrelink {

class MeetingActionButton;
class MeetingNotesWorkspaceModel;

// The summary options that open from the notes workspace: the note template, standing
// instructions, in its second form the three request prompts, and the button that starts a
// new summary. Every edit is saved at once; there is nothing to confirm. Always dark.
class SummaryOptionsPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 350;

    explicit SummaryOptionsPopover(MeetingNotesWorkspaceModel& model, QWidget* parent = nullptr);

    // Shows the popover below `anchor`, its right edge at the anchor's, kept on its screen.
    void showBelow(QWidget* anchor);

    QLabel* titleLabel() const { return m_title; }
    QComboBox* templatePicker() const { return m_template; }
    QPlainTextEdit* instructionsEditor() const { return m_instructions; }
    QLineEdit* promptField(NotePrompts::Prompt prompt) const { return m_prompts.at(prompt); }
    QWidget* promptRows() const { return m_promptRows; }
    QLabel* providerNote() const { return m_note; }
    MeetingActionButton* summaryButton() const { return m_start; }
    QWidget* closeButton() const { return m_close; }

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void refreshPrompts();

    MeetingNotesWorkspaceModel& m_model;
    QLabel* m_title = nullptr;
    QWidget* m_close = nullptr;
    QComboBox* m_template = nullptr;
    QPlainTextEdit* m_instructions = nullptr;
    QWidget* m_promptRows = nullptr;
    std::map<NotePrompts::Prompt, QLineEdit*> m_prompts;
    QLabel* m_note = nullptr;
    MeetingActionButton* m_start = nullptr;
};

} // namespace kestrelink
