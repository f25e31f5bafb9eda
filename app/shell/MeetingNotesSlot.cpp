/*
 * Gives an entry's detail its notes editor and its rendered notes through two callbacks. One
 * gathers the entry's context and the pointers handed in here into a workspace; the other turns
 * Markdown into a document and needs no store.
 */
#include "app/shell/MeetingNotesSlot.h"

#include "app/notes/FormattedNotesView.h"
#include "app/notes/MeetingNotesWorkspace.h"
#include "core/library/LibraryStore.h"

#include <QApplication>
#include <QTextDocument>

namespace kestrelink {

EntryNotesSlot meetingNotesSlot(UserDefaults* defaults, SettingsManager* settings,
                                std::function<void()> openProviderSettings)
{
    EntryNotesSlot slot;
    slot.makeWorkspace = [defaults, settings, openProviderSettings](const EntryNotesContext& context) -> QWidget* {
        // An entry without a store gets no workspace, so the caller has to expect null.
        if (!context.store)
            return nullptr;
        // `defaults` and `settings` are captured as bare pointers and must outlive the slot's last
        // use.
        MeetingNotesWorkspaceModel::Dependencies dependencies;
        dependencies.store = context.store;
        dependencies.meeting = context.meeting;
        dependencies.ask = context.askAboutMeeting;
        dependencies.defaults = defaults;
        dependencies.settings = settings;
        dependencies.openProviderSettings = openProviderSettings;
        return new MeetingNotesWorkspace(context.entry, std::move(dependencies));
    };
    // The colours are taken out before copying; the palette only gives the document its shape.
    slot.render = [](const QString& markdown) {
        return FormattedNotesView::markdownAttributedString(markdown, false,
                                                            NotesTextColors::from(QApplication::palette()));
    };
    return slot;
}

} // namespace kestrelink
