#pragma once

#include "app/library/EntryDetailSlots.h"
#include "app/library/LibraryView.h"
#include "core/common/Scheduler.h"
#include "core/library/EntryDetailRules.h"
#include "core/library/EntryTitleDraft.h"
#include "platform/desktop/DesktopSettingsLauncher.h"

#include <QPointer>
#include <QTimeZone>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

class QLabel;
class QStackedWidget;
class QTextDocument;
class QVBoxLayout;

namespace kestrelink {

class LibraryViewState;
namespace platform {
class Clipboard;
}

class ActivityIndicator;
class EntryHeader;
class LibraryEntryWatch;
class EntryStatusCard;
class MeetingActionButton;
class ParagraphLabel;
class QuestionBox;
class SettingsManager;
class TabCapsuleButton;
class TranscriptView;

struct EntryDetailDependencies {
    EntryDetailSlots slots;
    // Where "Copy text" puts the entry's text.
    platform::Clipboard* clipboard = nullptr;
    // The selected transcription model, for the status card's note; none reads as the
    // on-device model.
    SettingsManager* settings = nullptr;
    platform::DesktopSettingsLauncher settingsLauncher = platform::DesktopSettingsLauncher();
    // The live recording time's periodic redraw and the title's typing pause; none is the
    // event loop's.
    Scheduler* scheduler = nullptr;
    std::chrono::milliseconds liveInterval{1000};
    std::chrono::milliseconds titlePause = DebouncedCommitter::defaultPause;
    QTimeZone zone = QTimeZone::systemTimeZone();
};

// The selected entry's column under the section bar: without an entry a welcome for the
// section; with one its header (live recording controls, title, subtitle with export and
// copy), then its status card or its tabs (transcript, and the notes and chat other features
// bring), and at the bottom the question box and the audio player. It reads and writes the
// window's state; the notes workspace, the chat view and the player are made for one entry
// and dropped when another is selected.
class EntryDetailColumn : public QWidget {
    Q_OBJECT
public:
    EntryDetailColumn(const LibraryDetailContext& context, EntryDetailDependencies dependencies,
                      QWidget* parent = nullptr);
    ~EntryDetailColumn() override;

    // The entry shown, as the store holds it.
    const std::optional<LibraryEntry>& shownEntry() const { return m_entry; }
    // The selected entry is still being read (or waits for library.json): its row's summary
    // shows meanwhile.
    bool waitsForEntry() const;
    // What the detail says while it waits for the entry.
    ParagraphLabel* waitingText() const { return m_waitingText; }
    EntryDetailParts parts() const;

    // Without an entry.
    QWidget* emptyDetail() const { return m_emptyPage; }
    QLabel* emptyTitle() const { return m_emptyTitle; }
    ParagraphLabel* emptyText() const { return m_emptyText; }
    MeetingActionButton* importButton() const { return m_import; }

    EntryHeader* header() const { return m_header; }
    bool showsStatusCard() const;
    EntryStatusCard* statusCard() const { return m_card; }

    QWidget* tabBar() const { return m_tabBar; }
    // The tab buttons that show now, in order.
    QList<TabCapsuleButton*> shownTabs() const;
    QWidget* processingRow() const { return m_processingRow; }
    QLabel* processingLabel() const { return m_processingText; }
    QLabel* errorLine() const { return m_errorLine; }
    TranscriptView* transcriptView() const { return m_transcript; }
    QWidget* transcriptPlaceholder() const { return m_placeholder; }
    QLabel* placeholderTitle() const { return m_placeholderTitle; }
    ParagraphLabel* placeholderBody() const { return m_placeholderBody; }
    MeetingActionButton* retryButton() const { return m_retry; }
    // The content shown by the current tab.
    EntryContent shownContent() const;
    QWidget* notesWorkspace() const { return m_notes; }
    QWidget* chatView() const { return m_chatView; }

    QuestionBox* questionBox() const { return m_question; }
    QWidget* player() const { return m_player; }

    // "Export Markdown": asks where, then writes; a failure shows in the window's alert.
    void exportMarkdown();
    // "Copy text": the rendered notes on the notes tab, the stored transcript otherwise.
    void copyText();
    // Ends editing the title: what was typed is written now.
    void endTitleEditing();

    // Removes every colour from `document`, leaving fonts, paragraph styles and list markers.

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* makeEmptyPage();
    QWidget* makeEntryPage();
    QWidget* makeTabsPage();
    QWidget* makeWaitingPage();
    MeetingActivity meetingActivity() const;
    QString dictationModel() const;

    void refresh();
    void showEntry(const LibraryEntry& entry);
    void showWaiting(const LibraryEntrySummary& entry);
    void updateEmptyPage();
    void updateTitle(const LibraryEntry& entry, const MeetingActivity& meeting);
    void updateCard(const LibraryEntry& entry, EntryDetailState state, const MeetingActivity& meeting);
    void updateTabs(const LibraryEntry& entry, bool hasAudio, const MeetingActivity& meeting);
    void updateTranscript(const LibraryEntry& entry, bool hasAudio, const MeetingActivity& meeting);
    void updateFooter(bool hasAudio);
    void updateQuestion();
    void dropEntryViews();

    void updateLiveControls();
    void scheduleLiveTick();

    void cardAction(StatusCardButton::Action action);
    void titleEdited(const QString& text);
    void transcribe(const QUuid& id);
    void sendQuestion(const QString& question, const QUuid& entryID);
    void submitQuestion();
    void askAboutMeeting(const QUuid& entryID, const QString& instruction);

    LibraryDetailContext m_context;
    EntryDetailDependencies m_deps;
    QPointer<LibraryViewState> m_state;
    QPointer<ShellMeeting> m_meeting;
    Scheduler& m_scheduler;
    EntryChatSlot m_chat;
    EntryTitleDraft m_titleDraft;
    // The selected entry, as the store gives it in a later turn.
    LibraryEntryWatch* m_watch = nullptr;
    std::optional<LibraryEntry> m_entry;
    QString m_lastExportFolder;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_emptyPage = nullptr;
    QLabel* m_emptyIcon = nullptr;
    QLabel* m_emptyTitle = nullptr;
    ParagraphLabel* m_emptyText = nullptr;
    MeetingActionButton* m_import = nullptr;

    QWidget* m_entryPage = nullptr;
    EntryHeader* m_header = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_cardPage = nullptr;
    EntryStatusCard* m_card = nullptr;
    QWidget* m_tabsPage = nullptr;
    QWidget* m_waitingPage = nullptr;
    ParagraphLabel* m_waitingText = nullptr;
    QWidget* m_tabBar = nullptr;
    QList<TabCapsuleButton*> m_tabButtons;
    QWidget* m_processingRow = nullptr;
    QLabel* m_processingText = nullptr;
    QLabel* m_errorLine = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_transcriptPage = nullptr;
    TranscriptView* m_transcript = nullptr;
    QWidget* m_placeholder = nullptr;
    QLabel* m_placeholderIcon = nullptr;
    QString m_placeholderSymbol;
    QLabel* m_placeholderTitle = nullptr;
    ParagraphLabel* m_placeholderBody = nullptr;
    MeetingActionButton* m_retry = nullptr;
    QWidget* m_notesPage = nullptr;
    QVBoxLayout* m_notesLayout = nullptr;
    QPointer<QWidget> m_notes;
    QWidget* m_chatPage = nullptr;
    QVBoxLayout* m_chatLayout = nullptr;
    QPointer<QWidget> m_chatView;

    QuestionBox* m_question = nullptr;
    QWidget* m_playerHolder = nullptr;
    QVBoxLayout* m_playerLayout = nullptr;
    QPointer<QWidget> m_player;

    std::unique_ptr<ScheduledCall> m_liveTick;
    std::unique_ptr<ScheduledCall> m_finishedLiveTick;
};

} // namespace kestrelink
