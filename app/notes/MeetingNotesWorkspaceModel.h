#pragma once

#include "core/ai/AIProvider.h"
#include "core/assistant/QuickAction.h"
#include "core/common/LatestAnswer.h"
#include "core/common/Scheduler.h"
#include "core/library/DebouncedCommitter.h"
#include "core/library/LibraryEntry.h"
#include "core/notes/NotePrompts.h"

#include <QFuture>
#include <QObject>
#include <QPointer>

#include <functional>

namespace kestrelink {

class LibraryEntryWatch;
class LibraryStore;
class SettingsManager;
class ShellMeeting;
class UserDefaults;

// What the notes of one meeting entry show and do, without a screen: the AI summary and the
// personal notes read from and written to the library store, the review of a suggested
// version, the summary options and the requests sent to the meeting chat. Typed notes reach
// the store at once and the library file when typing pauses; every other change is saved at
// once. Main thread only.
class MeetingNotesWorkspaceModel : public QObject {
    Q_OBJECT
public:
    struct Dependencies {
        LibraryStore* store = nullptr;
        // None while meeting recording is not available: no summary can be started then.
        ShellMeeting* meeting = nullptr;
        // Sends a request about this meeting to the meeting chat.
        std::function<void(const QString&)> ask;
        // None: the application's own, `UserDefaults::standard()` and `SettingsManager::shared()`.
        UserDefaults* defaults = nullptr;
        SettingsManager* settings = nullptr;
        Scheduler* scheduler = &Scheduler::eventLoop();
        // Whether the chosen provider could write notes now. None: the key store's and the
        // system's word.
        std::function<QFuture<bool>(AIProvider)> providerReady;
        // Shows the AI Provider settings page; none leaves the empty state without its button.
        std::function<void()> openProviderSettings;
    };

    // What the Summary and My notes area shows, the first that applies.
    enum class Content { personalNotes, review, editor, document, emptyState };

    MeetingNotesWorkspaceModel(const LibraryEntry& entry, Dependencies dependencies, QObject* parent = nullptr);
    ~MeetingNotesWorkspaceModel() override;

    // The entry as the store last gave it, with what was typed since; the last copy seen once
    // the store no longer has it.
    const LibraryEntry& entry() const { return m_entry; }
    Content content() const;

    bool isEditing() const { return m_editing; }
    void setEditing(bool editing);
    bool comparesOriginal() const { return m_compareOriginal; }
    void setCompareOriginal(bool compareOriginal);
    bool showsPersonalNotes() const { return m_showPersonal; }
    void setShowPersonalNotes(bool showPersonal);
    bool showsOptions() const { return m_showOptions; }
    void setShowOptions(bool showOptions);
    bool customizesActions() const { return m_customizeActions; }
    // The workspace came on screen: a meeting still recording opens on its personal notes.
    void appeared();

    // The stored notes and personal notes; empty when the store has no such entry.
    QString notes() const;
    QString personalNotes() const;
    // A typed change. False, changing nothing, while the store refuses writes or no longer has
    // the entry: the editor then shows the stored text again.
    bool typeNotes(const QString& text);
    bool typePersonalNotes(const QString& text);
    // Writes what was typed without waiting for the pause (focus left the editor, the view
    // goes away).
    void flushTyping();
    // Saves the notes at once (a ticked task).
    void saveNotes(const QString& text);

    void applySuggestion(const QString& text);
    void discardSuggestion();
    void undoReplacement();

    // The coordinator is transcribing or writing notes for any entry.
    bool isProcessing() const;
    bool hasTranscript() const { return !m_entry.transcript.isEmpty(); }
    bool showsEditButton() const;
    bool canEdit() const { return !isProcessing(); }
    bool canCreateSummary() const;
    bool canEnhance() const;
    bool canAsk() const { return hasTranscript(); }
    bool canUndoReplacement() const { return m_entry.previousNotes.has_value(); }
    QString summaryButtonTitle() const;
    // The chosen provider could not write notes when last asked (no API key, or no
    // on-device model): the empty state says what would write them.
    bool needsProvider() const { return m_providerReady.value() == false; }
    bool canOpenProviderSettings() const { return bool(m_deps.openProviderSettings); }
    void openProviderSettings();
    // Asks again whether the chosen provider could write notes.
    void checkProvider();
    QString providerNote() const;

    QString templateName() const;
    void setTemplateName(const QString& name);
    QString prompt(NotePrompts::Prompt prompt) const;
    void setPrompt(NotePrompts::Prompt prompt, const QString& text);
    QList<QuickAction> quickActions() const;

    // Opens the summary options: the summary form, or with the three request prompts.
    void openOptions(bool customizeActions);
    void ask(const QString& request);
    void askPrompt(NotePrompts::Prompt prompt);
    void runQuickAction(const QuickAction& action);
    // Starts the coordinator on a new summary with the entry's template and the user's
    // standing instructions.
    void createSummary();
    // The options' main button: closes them and starts the summary once the event loop turns.
    void startSummary();

Q_SIGNALS:
    // The view state, the busy state or the stored entry changed.
    void changed();
    // The stored notes or personal notes may differ from what an editor shows.
    void entryChanged();
    void promptsChanged();

private:
    void reload();
    QString summaryInstructions() const;
    void setFlag(bool& flag, bool value);
    // Saves a change of the stored entry; nothing when the store has no such entry.
    void update(const EntryEdit& edit);

    Dependencies m_deps;
    LibraryEntry m_entry;
    LibraryEntryWatch* m_watch = nullptr;
    QPointer<ShellMeeting> m_meeting;
    DebouncedCommitter m_notesCommitter;
    DebouncedCommitter m_personalCommitter;
    bool m_editing = false;
    bool m_compareOriginal = false;
    bool m_showPersonal = false;
    bool m_showOptions = false;
    bool m_customizeActions = false;
    LatestAnswer<bool> m_providerReady;
};

} // namespace kestrelink
