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
        // An entry removed before its tab was first shown has no notes to show.
        const std::optional<LibraryEntry> entry = context.store ? context.store->entry(context.entryID) : std::nullopt;
        if (!entry)
            return nullptr;
        MeetingNotesWorkspaceModel::Dependencies dependencies;
        dependencies.store = context.store;
        dependencies.meeting = context.meeting;
        dependencies.ask = context.askAboutMeeting;
        dependencies.defaults = defaults;
        dependencies.settings = settings;
        dependencies.openProviderSettings = openProviderSettings;
        return new MeetingNotesWorkspace(*entry, std::move(dependencies));
    };
    // The colours are taken out before copying; the palette only gives the document its shape.
    slot.render = [](const QString& markdown) {
        return FormattedNotesView::markdownAttributedString(markdown, false,
                                                            NotesTextColors::from(QApplication::palette()));
    };
    return slot;
}

} // namespace kestrelink
