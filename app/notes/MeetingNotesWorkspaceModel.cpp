/*
 * Keeps a working copy of one library entry and turns it, together with a few view flags, into
 * what the notes views show and allow. Changes made by clicks go to the store through update() and
 * reach the copy only when the entry watch reports them and reload() runs. Typed text takes a
 * shorter path: a committer accepts it, and the copy is changed on the spot without a signal.
 * Views are told through signals and then read the state again, so content() and the can- and
 * shows- methods work out their answers at each call. Summaries go to the meeting coordinator and
 * chat requests to a callback, and both do nothing when their target is absent.
 */
#include "app/notes/MeetingNotesWorkspaceModel.h"

#include "app/shell/ShellServices.h"
#include "core/ai/AIProvider.h"
#include "core/ai/SystemLanguageModel.h"
#include "core/library/LibraryEntryWatch.h"
#include "core/library/LibraryStore.h"
#include "core/meetings/MeetingNotesInstructions.h"
#include "core/meetings/NotesWriterReadiness.h"
#include "core/settings/KeychainService.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"

namespace kestrelink {

// The store and the scheduler are dereferenced here without a check, so both must be given. The
// initializers read m_deps rather than the parameter, which has been moved from by then; this
// relies on m_deps being declared before the members built from it.
MeetingNotesWorkspaceModel::MeetingNotesWorkspaceModel(const LibraryEntry& entry, Dependencies dependencies,
                                                       QObject* parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
    , m_entry(entry)
    , m_meeting(m_deps.meeting)
    , m_notesCommitter(*m_deps.store, *m_deps.scheduler)
    , m_personalCommitter(*m_deps.store, *m_deps.scheduler)
{
    if (!m_deps.defaults)
        m_deps.defaults = &UserDefaults::standard();
    if (!m_deps.settings)
        m_deps.settings = &SettingsManager::shared();
    if (!m_deps.providerReady) {
        m_deps.providerReady = [](AIProvider provider) {
            return NotesWriterReadiness::check(provider, KeychainService::shared(), [] {
                return SystemLanguageModel::systemDefault()->availability();
            });
        };
    }
    // Comes after the defaults above are filled in, as it uses both the settings and
    // providerReady.
    checkProvider();
    // A key saved or another provider chosen in the settings: asked again (the key store
    // answers from its cache).
    connect(m_deps.settings, &SettingsManager::changed, this, &MeetingNotesWorkspaceModel::checkProvider);
    // The entry as the store holds it, in a later turn after each change (read on a worker, or
    // once library.json reads again); the last copy stays once it is gone.
    m_watch = new LibraryEntryWatch(*m_deps.store, m_entry.id, this);
    connect(m_watch, &LibraryEntryWatch::changed, this, &MeetingNotesWorkspaceModel::reload);
    if (m_meeting)
        connect(m_meeting, &ShellMeeting::changed, this, &MeetingNotesWorkspaceModel::changed);
    // The defaults report every key, so only the keys of these four prompts are passed on, with
    // one signal for each change.
    connect(m_deps.defaults, &UserDefaults::changed, this, [this](const QString& key) {
        for (const auto prompt : {NotePrompts::Prompt::customNotes, NotePrompts::Prompt::tasks,
                                  NotePrompts::Prompt::followup, NotePrompts::Prompt::decisions}) {
            if (key == NotePrompts::key(prompt)) {
                Q_EMIT promptsChanged();
                return;
            }
        }
    });
}

// The committers write what is still waiting as they go.
MeetingNotesWorkspaceModel::~MeetingNotesWorkspaceModel() = default;

void MeetingNotesWorkspaceModel::reload()
{
    // An empty answer leaves m_entry alone, which keeps the last copy on show after the entry is
    // gone.
    if (const std::optional<LibraryEntry>& stored = m_watch->entry())
        m_entry = *stored;
    Q_EMIT entryChanged();
    Q_EMIT changed();
}

// The order of the tests is the rule. With a suggestion waiting while m_editing is true the answer
// is review, and since the flag stays set, discarding the suggestion leads back to the editor.
// Personal notes come before everything else.
MeetingNotesWorkspaceModel::Content MeetingNotesWorkspaceModel::content() const
{
    if (m_showPersonal)
        return Content::personalNotes;
    if (m_entry.proposedNotes)
        return Content::review;
    if (m_editing)
        return Content::editor;
    if (!m_entry.notes.isEmpty())
        return Content::document;
    return Content::emptyState;
}

void MeetingNotesWorkspaceModel::setFlag(bool& flag, bool value)
{
    // Setting the value a flag already has emits nothing, so a view may call a setter while
    // answering changed() without starting a loop.
    if (flag == value)
        return;
    flag = value;
    Q_EMIT changed();
}

void MeetingNotesWorkspaceModel::setEditing(bool editing) { setFlag(m_editing, editing); }
void MeetingNotesWorkspaceModel::setCompareOriginal(bool compareOriginal) { setFlag(m_compareOriginal, compareOriginal); }
void MeetingNotesWorkspaceModel::setShowPersonalNotes(bool showPersonal) { setFlag(m_showPersonal, showPersonal); }
void MeetingNotesWorkspaceModel::setShowOptions(bool showOptions) { setFlag(m_showOptions, showOptions); }

void MeetingNotesWorkspaceModel::appeared()
{
    // Sets the flag both ways: an entry that is not recording goes back to its summary each time
    // the workspace appears.
    setShowPersonalNotes(m_entry.status == LibraryEntry::Status::recording);
    checkProvider();
}

void MeetingNotesWorkspaceModel::checkProvider()
{
    // The provider is read from the settings at each call, so the question is about the one
    // selected now; changed() follows with the answer, not with the call.
    m_providerReady.ask(this, m_deps.providerReady(m_deps.settings->selectedProvider()), [this] { Q_EMIT changed(); });
}

void MeetingNotesWorkspaceModel::openProviderSettings()
{
    if (m_deps.openProviderSettings)
        m_deps.openProviderSettings();
}

// Differs from entry().notes once the entry is gone: the copy still has its text, but this returns
// an empty one.
QString MeetingNotesWorkspaceModel::notes() const
{
    return m_watch->state() == LibraryEntryWatch::State::gone ? QString() : m_entry.notes;
}

QString MeetingNotesWorkspaceModel::personalNotes() const
{
    return m_watch->state() == LibraryEntryWatch::State::gone ? QString() : m_entry.personalNotes.value_or(QString());
}

bool MeetingNotesWorkspaceModel::typeNotes(const QString& text)
{
    // Only the notes: a transcript or a title that changes meanwhile, here or in another
    // program, stays.
    if (!m_notesCommitter.edit(m_entry.id, EntryEdit::notes(text)))
        return false;
    // Only after the committer has accepted the text, so a refused edit leaves the copy as it was.
    // No signal is emitted, as the editor already shows what was typed.
    m_entry.notes = text;
    return true;
}

bool MeetingNotesWorkspaceModel::typePersonalNotes(const QString& text)
{
    // Emptied notes are stored as an empty text, not as none.
    if (!m_personalCommitter.edit(m_entry.id, EntryEdit::personalNotes(text)))
        return false;
    m_entry.personalNotes = text;
    return true;
}

void MeetingNotesWorkspaceModel::flushTyping()
{
    m_notesCommitter.flush();
    m_personalCommitter.flush();
}

void MeetingNotesWorkspaceModel::update(const EntryEdit& edit)
{
    // The index is written on the store's thread: a click never waits for the disk. A store
    // that refuses writes leaves the stored entry as it was, and the views show it again; a
    // write that fails later sets the store's error, which the library window shows.
    if (m_deps.store->stageEdit(m_entry.id, edit))
        m_deps.store->commitEdits();
}

void MeetingNotesWorkspaceModel::saveNotes(const QString& text)
{
    update(EntryEdit::notes(text));
}

void MeetingNotesWorkspaceModel::applySuggestion(const QString& text)
{
    // The old notes must be kept before they are overwritten. With notes "A" and text "B", the
    // entry ends with previousNotes "A", notes "B" and no suggestion.
    update(EntryEdit(QStringLiteral("suggestion applied"), [text](LibraryEntry& entry) {
        entry.previousNotes = entry.notes;
        entry.notes = text;
        entry.proposedNotes.reset();
    }));
    // Without this, content() would go from review to the editor instead of the document if
    // editing was on when the suggestion came.
    setEditing(false);
}

void MeetingNotesWorkspaceModel::discardSuggestion()
{
    update(EntryEdit::proposedNotes(std::nullopt));
}

// One step only: previousNotes is emptied, so canUndoReplacement() turns false and the replaced
// text is not kept. Meant for when canUndoReplacement() is true, because with no previous notes
// the notes become empty.
void MeetingNotesWorkspaceModel::undoReplacement()
{
    update(EntryEdit(QStringLiteral("replacement undone"), [](LibraryEntry& entry) {
        entry.notes = entry.previousNotes.value_or(QString());
        entry.previousNotes.reset();
    }));
}

bool MeetingNotesWorkspaceModel::isProcessing() const { return m_meeting && m_meeting->processingID().has_value(); }

bool MeetingNotesWorkspaceModel::showsEditButton() const { return !m_showPersonal && !m_entry.proposedNotes; }

bool MeetingNotesWorkspaceModel::canCreateSummary() const { return m_meeting && hasTranscript() && !isProcessing(); }

// A waiting suggestion has to be applied or discarded before another can be asked for.
bool MeetingNotesWorkspaceModel::canEnhance() const { return canCreateSummary() && !m_entry.proposedNotes; }

QString MeetingNotesWorkspaceModel::summaryButtonTitle() const
{
    return m_entry.notes.isEmpty() ? QStringLiteral("Create summary") : QStringLiteral("Generate suggested version");
}

QString MeetingNotesWorkspaceModel::providerNote() const
{
    return QStringLiteral("Uses ") + displayName(m_deps.settings->selectedProvider())
        + QStringLiteral(". Review the suggested version before replacing your notes.");
}

QString MeetingNotesWorkspaceModel::templateName() const
{
    return m_entry.noteTemplate.value_or(NotePrompts::autoTemplate);
}

void MeetingNotesWorkspaceModel::setTemplateName(const QString& name)
{
    update(EntryEdit(QStringLiteral("note template"), [name](LibraryEntry& entry) { entry.noteTemplate = name; }, true));
}

QString MeetingNotesWorkspaceModel::prompt(NotePrompts::Prompt prompt) const
{
    return NotePrompts::read(*m_deps.defaults, prompt);
}

// Emits nothing itself; promptsChanged() comes from the constructor's connection to the defaults.
void MeetingNotesWorkspaceModel::setPrompt(NotePrompts::Prompt prompt, const QString& text)
{
    NotePrompts::write(*m_deps.defaults, prompt, text);
}

QList<QuickAction> MeetingNotesWorkspaceModel::quickActions() const { return m_deps.settings->quickActions(); }

void MeetingNotesWorkspaceModel::openOptions(bool customizeActions)
{
    m_customizeActions = customizeActions;
    // Cleared directly so that setShowOptions(true) sees a change. If the options are already open
    // on the summary form, openOptions(true) still emits changed() and the views can pick up the
    // new m_customizeActions.
    m_showOptions = false;
    setShowOptions(true);
}

void MeetingNotesWorkspaceModel::ask(const QString& request)
{
    if (m_deps.ask)
        m_deps.ask(request);
}

void MeetingNotesWorkspaceModel::askPrompt(NotePrompts::Prompt prompt) { ask(this->prompt(prompt)); }

void MeetingNotesWorkspaceModel::runQuickAction(const QuickAction& action)
{
    ask(action.prompt + NotePrompts::quickActionSuffix);
}

QString MeetingNotesWorkspaceModel::summaryInstructions() const
{
    return meetingNotesInstructions(templateName(), prompt(NotePrompts::Prompt::customNotes));
}

void MeetingNotesWorkspaceModel::createSummary()
{
    if (m_meeting)
        m_meeting->writeNotes(m_entry.id, summaryInstructions());
}

// Unlike createSummary(), returns before the coordinator is called, and first brings the summary
// into view in place of the personal notes.
void MeetingNotesWorkspaceModel::startSummary()
{
    setShowOptions(false);
    setShowPersonalNotes(false);
    if (!m_meeting)
        return;
    // The request goes on when this view has gone (another entry shown): it is the
    // coordinator's, so it is posted to the coordinator with what it needs.
    const QUuid id = m_entry.id;
    // Built now, while the model exists; the queued call holds only copies and never touches this
    // object.
    const QString instructions = summaryInstructions();
    QMetaObject::invokeMethod(
        m_meeting.data(), [meeting = m_meeting, id, instructions] {
            if (meeting)
                meeting->writeNotes(id, instructions);
        },
        Qt::QueuedConnection);
}

} // namespace kestrelink
