#pragma once

#include "app/notes/MeetingNotesWorkspaceModel.h"

#include <QWidget>

class QAbstractButton;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kestrelink {

class MeetingActionButton;
class MeetingNotesDocument;
class NotesTextEditor;
class SummaryOptionsPopover;

// The Notes tab of a meeting: "Summary", the AI notes as a document with tickable tasks, as
// raw Markdown while editing, or under review while a suggested version waits, and "My notes",
// the user's own notes. The "Ask AI" menu sends requests about the notes to the meeting chat;
// the options menu opens the summary options and undoes the last replacement.
class MeetingNotesWorkspace : public QWidget {
    Q_OBJECT
public:
    MeetingNotesWorkspace(const LibraryEntry& entry, MeetingNotesWorkspaceModel::Dependencies dependencies,
                          QWidget* parent = nullptr);
    ~MeetingNotesWorkspace() override;

    MeetingNotesWorkspaceModel& model() const { return *m_model; }

    QAbstractButton* summaryTab() const { return m_summaryTab; }
    QAbstractButton* personalTab() const { return m_personalTab; }
    QPushButton* editButton() const { return m_edit; }
    QToolButton* askButton() const { return m_ask; }
    QToolButton* optionsButton() const { return m_options; }
    // Rebuilt as they open, from the settings of that moment.
    QMenu* askMenu() const { return m_askMenu; }
    QMenu* optionsMenu() const { return m_optionsMenu; }
    SummaryOptionsPopover* optionsPopover() const { return m_popover; }
    QWidget* currentContent() const;
    NotesTextEditor* personalEditor() const { return m_personalEditor; }
    NotesTextEditor* notesEditor() const { return m_notesEditor; }
    MeetingNotesDocument* document() const { return m_document; }
    MeetingNotesDocument* reviewDocument() const { return m_reviewDocument; }
    QAbstractButton* suggestedChoice() const { return m_suggested; }
    QAbstractButton* currentNotesChoice() const { return m_current; }
    QPushButton* discardButton() const { return m_discard; }
    MeetingActionButton* applyButton() const { return m_apply; }
    QLabel* emptyTitle() const { return m_emptyTitle; }
    QLabel* emptyText() const { return m_emptyText; }
    MeetingActionButton* createSummaryButton() const { return m_createSummary; }
    QLabel* providerLine() const { return m_providerLine; }
    MeetingActionButton* providerSettingsButton() const { return m_providerSettings; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeTopBar();
    QWidget* makePersonalPage();
    QWidget* makeReviewPage();
    QWidget* makeEditorPage();
    QWidget* makeEmptyState();
    void rebuildAskMenu();
    void rebuildOptionsMenu();
    void refresh();
    void refreshTexts();

    std::unique_ptr<MeetingNotesWorkspaceModel> m_model;
    QAbstractButton* m_summaryTab = nullptr;
    QAbstractButton* m_personalTab = nullptr;
    QPushButton* m_edit = nullptr;
    QToolButton* m_ask = nullptr;
    QToolButton* m_options = nullptr;
    QMenu* m_askMenu = nullptr;
    QMenu* m_optionsMenu = nullptr;
    SummaryOptionsPopover* m_popover = nullptr;
    QStackedWidget* m_pages = nullptr;
    QWidget* m_personalPage = nullptr;
    NotesTextEditor* m_personalEditor = nullptr;
    QWidget* m_reviewPage = nullptr;
    QAbstractButton* m_suggested = nullptr;
    QAbstractButton* m_current = nullptr;
    QPushButton* m_discard = nullptr;
    MeetingActionButton* m_apply = nullptr;
    MeetingNotesDocument* m_reviewDocument = nullptr;
    QWidget* m_editorPage = nullptr;
    NotesTextEditor* m_notesEditor = nullptr;
    MeetingNotesDocument* m_document = nullptr;
    QWidget* m_emptyState = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyText = nullptr;
    MeetingActionButton* m_createSummary = nullptr;
    QLabel* m_providerLine = nullptr;
    MeetingActionButton* m_providerSettings = nullptr;
};

} // namespace kestrelink
