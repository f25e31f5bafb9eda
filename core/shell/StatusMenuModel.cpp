/*
 * Builds the status menu as a plain list of entries from a snapshot of the program's state, and
 * supplies the texts that describe that state on the status item. Small helpers fill in the
 * entries, shortcuts are added to them afterwards, and the order of the appends is the order in
 * the menu. Nothing is kept between calls, so a change of state or shortcut shows only once the
 * menu is built again.
 */
#include "core/shell/StatusMenuModel.h"

namespace kestrelink {

namespace {

StatusMenuEntry separator()
{
    StatusMenuEntry entry;
    entry.isSeparator = true;
    return entry;
}

// Leaves the shortcut fields alone; an entry that has one is completed by the caller before it is
// appended.
StatusMenuEntry item(const QString& title, StatusMenuAction action, const QString& symbol,
                     bool enabled = true)
{
    StatusMenuEntry entry;
    entry.title = title;
    entry.action = action;
    entry.symbol = symbol;
    entry.enabled = enabled;
    return entry;
}

// The entry's global shortcut: its one-character key equivalent where it has one, and the
// whole shortcut, for every key.
void setShortcut(StatusMenuEntry& entry, const HotkeyChord& chord, const KeyLabelLookup& labels)
{
    // Assigned before the check for an unset chord, which is fine because the conversion itself
    // gives none for such a chord.
    entry.keyEquivalent = menuKeyEquivalent(chord.keyCode, chord.modifiers, labels);
    if (!chord.isSet())
        return;
    entry.shortcut = chord;
    // The lookup may be left empty, and calling an empty std::function would throw.
    if (labels.shortcutText)
        entry.shortcutText = labels.shortcutText(chord.keyCode, chord.modifiers);
}

} // namespace

QString dictationMenuTitle(DictationMenuState state)
{
    // There is no default label, so a compiler with that warning on can point out a state added
    // later. Idle and completed leave the switch and share the title below it.
    switch (state) {
    case DictationMenuState::recording:
        return QStringLiteral("Stop Dictation");
    case DictationMenuState::error:
        return QStringLiteral("Dictation Error");
    case DictationMenuState::transcribing:
        return QStringLiteral("Transcribing Dictation…");
    case DictationMenuState::idle:
    case DictationMenuState::completed:
        break;
    }
    return QStringLiteral("Start Dictation");
}

QString dictationMenuSymbol(DictationMenuState state)
{
    // Follows the same grouping of states as the title, so a new state needs a case in both
    // functions.
    switch (state) {
    case DictationMenuState::recording:
        return QStringLiteral("stop.circle");
    case DictationMenuState::error:
        return QStringLiteral("exclamationmark.triangle");
    case DictationMenuState::transcribing:
        return QStringLiteral("waveform");
    case DictationMenuState::idle:
    case DictationMenuState::completed:
        break;
    }
    return QStringLiteral("mic");
}

QList<StatusMenuEntry> buildStatusMenuModel(const StatusMenuInput& input, const KeyLabelLookup& labels)
{
    QList<StatusMenuEntry> menu;

    StatusMenuEntry library = item(QStringLiteral("Open Library"), StatusMenuAction::openLibrary,
                                   QStringLiteral("rectangle.split.2x1"));
    // The program's own commands take Ctrl on this desktop (Super+L locks the screen on GNOME);
    // only the global shortcuts keep Super.
    library.keyEquivalent = MenuKeyEquivalent{QLatin1Char('l'), MenuKeyEquivalent::control};
    menu.append(library);

    // These entries exist only while a meeting is recorded. The first is a disabled line with no
    // action that just tells the state.
    if (input.meetingRecording) {
        menu.append(item(input.meetingPaused ? QStringLiteral("Meeting recording paused")
                                             : QStringLiteral("Recording meeting"),
                         StatusMenuAction::none, QString(), false));
        // Both titles carry the same toggle action, so the receiver decides the direction from its
        // own state. While the recording is stopping, this entry and the next stay visible but
        // cannot be chosen.
        menu.append(item(input.meetingPaused ? QStringLiteral("Resume Meeting Recording")
                                             : QStringLiteral("Pause Meeting Recording"),
                         StatusMenuAction::toggleMeetingPause, QString(), !input.meetingStopping));
        menu.append(item(QStringLiteral("Stop Meeting Recording"),
                         StatusMenuAction::stopMeetingRecording, QString(), !input.meetingStopping));
    }
    // Added with or without the meeting entries, so the library entry is never joined directly to
    // the assistant's group.
    menu.append(separator());

    StatusMenuEntry assistant = item(QStringLiteral("Open Assistant"),
                                     StatusMenuAction::toggleAssistant, QStringLiteral("sparkles"));
    // The shortcut has to be set before the append, because the list stores a copy of the entry.
    setShortcut(assistant, input.assistantShortcut, labels);
    menu.append(assistant);

    StatusMenuEntry screen = item(QStringLiteral("Ask About Screen…"),
                                  StatusMenuAction::toggleScreenshotAssistant,
                                  QStringLiteral("viewfinder"));
    setShortcut(screen, input.screenshotShortcut, labels);
    menu.append(screen);

    // While transcribing or after an error the entry only reports the state; a completed dictation
    // counts as ready for a new one.
    const bool dictationEnabled = input.dictation != DictationMenuState::error
        && input.dictation != DictationMenuState::transcribing;
    StatusMenuEntry dictation = item(dictationMenuTitle(input.dictation), StatusMenuAction::toggleDirectDictation,
                                     dictationMenuSymbol(input.dictation), dictationEnabled);
    // Its shortcut works from anywhere, as the two above do.
    setShortcut(dictation, input.dictationShortcut, labels);
    menu.append(dictation);
    menu.append(separator());

    // Only the title depends on whether the setup is finished; the action is the same, so its
    // receiver has to tell the two situations apart.
    StatusMenuEntry settings = item(input.hasCompletedOnboarding ? QStringLiteral("Settings…")
                                                                 : QStringLiteral("Finish Setup…"),
                                    StatusMenuAction::openSettings, QStringLiteral("gearshape"));
    settings.keyEquivalent = MenuKeyEquivalent{QLatin1Char(','), MenuKeyEquivalent::control};
    menu.append(settings);
    menu.append(item(QStringLiteral("Check for Updates…"), StatusMenuAction::checkForUpdates,
                     QStringLiteral("arrow.triangle.2.circlepath")));
    menu.append(separator());
    menu.append(item(QStringLiteral("Quit Kestrelink"), StatusMenuAction::quitApp,
                     QStringLiteral("power")));
    return menu;
}

StatusItemTexts statusItemTexts(bool meetingRecording, bool meetingPaused)
{
    // The paused flag counts only during a recording, so a leftover one has no effect on an idle
    // item.
    if (!meetingRecording)
        return {QStringLiteral("Kestrelink"), QStringLiteral("Kestrelink")};
    if (meetingPaused)
        return {QStringLiteral("Kestrelink — meeting recording paused"),
                QStringLiteral("Meeting recording paused")};
    return {QStringLiteral("Kestrelink — recording meeting"),
            QStringLiteral("Recording meeting — click to pause or stop")};
}

} // namespace kestrelink
